// The extended file area's engine: the find over names and descriptions, the
// name patterns, the new-files date from each drop-file kind, tag lists, and
// the list's sizes and dates within their columns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "door/file_area.h"
#include "dropfiles/caller_record.h"

namespace tarnwick {
namespace {

// Every case of the suite in one time zone, so local dates are the same everywhere.
class FileAreaDates : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

FindIndex SampleIndex() {
  const std::vector<std::string> name = {"", "GALAXY.ZIP", "tools.7z", "README.TXT", "CAF\x82.TXT", "STAR*.DOC"};
  const std::vector<std::string> d1 = {"", "Galaxy Raiders v2.1: reach the stars", "Disk tools for the sysop",
                                       "About this board", "Notes of the caf\x82", "A name with a star"};
  const std::vector<std::string> d2 = {"", "- shareware", "-", "Sysop notes, and the stars above", "-", "-"};
  FindIndex index;
  index.Build(name, d1, d2, 5);
  return index;
}

TEST(FindIndexTest, WordsAndPatterns) {
  const FindIndex index = SampleIndex();
  ASSERT_EQ(index.Count(), 5);
  struct Case {
    const char* query;
    std::vector<int> found;
  } cases[] = {
      {"stars", {1, 3}},                  // a description line of each
      {"STARS raiders", {1}},             // every word, in any order
      {"raiders  stars  ", {1}},
      {"sysop", {2, 3}},                  // the first line of one, the second of another
      {"shareware", {1}},                 // a second line hidden in the list is still found
      {"galaxy.zip", {1}},                // the name itself
      {"TXT", {3, 4}},
      {"caf\x90", {4}},                   // CP437's accented capital finds its small letter
      {"stars tools", {}},                // all words must be there
      {"zip\nraiders", {}},               // no word across two fields
      {"   ", {}},
      {"", {}},
      {"*.TXT", {3, 4}},                  // a pattern is on the name alone
      {"g*", {1}},
      {"????????.ZIP", {}},
      {"??????.ZIP", {1}},
      {"*", {1, 2, 3, 4, 5}},
      {"*STAR*", {5}},                    // a description's "stars" is no name
      {"STAR\\*.DOC", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(index.Find(c.query), c.found);
  }
}

TEST(NamePatternTest, StarsAndQuestionMarksOnTheWholeName) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.zip", "GAME.ZIP", true},    {"*.zip", "GAME.ZIP.TXT", false}, {"g?me.*", "GAME.ZIP", true},
      {"*a*b*c", "xxaxxbxxc", true},  {"*a*b*c", "xxaxxbxx", false},    {"", "", true},
      {"", "A", false},               {"**", "", true},                 {"?", "", false},
      {"*x", "*x", true},             {"a*", "a", true},                {"*aab", "aaaab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(MatchesNamePattern(c.pattern, c.name), c.match);
  }
  // A long hostile pattern against a long name stays quick: no backtracking blow-up.
  const std::string pattern = std::string(200, '*') + "b";
  EXPECT_FALSE(MatchesNamePattern(pattern, std::string(5000, 'a')));
}

TEST_F(FileAreaDates, LastCallDateFromTheFormatsThatCarryOne) {
  struct Case {
    int kind;
    const char* text;
    int year, month, day;  // year 0: none
  } cases[] = {
      {kestrel::kDoorSys, "03-14-93", 1993, 3, 14},       // line 17 as the reader leaves it
      {kestrel::kDoorSys, "12-31-26", 2026, 12, 31},
      {kestrel::kDoorSys, "01-01-2001", 2001, 1, 1},       // a four-digit year written whole
      {kestrel::kCallinfoBbs, "03-14-93", 1993, 3, 14},
      {kestrel::kPcboardSys, "01-15-93", 1993, 1, 15},
      {kestrel::kUsersSys, "01-15-93", 1993, 1, 15},
      {kestrel::kGtuserBbs, "07/04/99", 1999, 7, 4},
      {kestrel::kDoorSys, "02-29-24", 2024, 2, 29},
      {kestrel::kDoorSys, "02-29-23", 0, 0, 0},            // no such day
      {kestrel::kDoorSys, "13-01-93", 0, 0, 0},
      {kestrel::kDoorSys, "00-10-93", 0, 0, 0},
      {kestrel::kDoorSys, "", 0, 0, 0},
      {kestrel::kDoorSys, "03-14/93", 0, 0, 0},
      {kestrel::kDoorSys, "ab-cd-ef", 0, 0, 0},
      {kestrel::kDoorSys, "-1-14-93", 0, 0, 0},
      {kestrel::kDorinfoDef, "01-01-80", 0, 0, 0},         // the reader's fixed date
      {kestrel::kTribbsSys, "01-01-80", 0, 0, 0},
      {kestrel::kSfdoorsDat, "01-04-27", 0, 0, 0},         // the reader's today
      {kestrel::kNoDropFile, "010427", 0, 0, 0},
      {kestrel::kDoor32Sys, "01-04-27", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.text);
    const auto date = LastCallDate(c.kind, c.text);
    ASSERT_EQ(date.has_value(), c.year != 0);
    if (!date) continue;
    EXPECT_EQ(date->year, c.year);
    EXPECT_EQ(date->month, c.month);
    EXPECT_EQ(date->day, c.day);
  }

  const time_t now = 1798761600 + 15 * 3600;  // 01-01-2027 15:00 UTC
  const NewFilesSince from_call = NewFilesStart(CalendarDate{2026, 12, 20}, now);
  EXPECT_EQ(from_call.since, 1797724800);
  EXPECT_EQ(from_call.label, "since 12-20-2026, your last call");
  for (std::optional<CalendarDate> none : {std::optional<CalendarDate>{}, std::optional(CalendarDate{2027, 1, 2})}) {
    const NewFilesSince week = NewFilesStart(none, now);  // none, or one after today
    EXPECT_EQ(week.since, now - 7 * 86400);
    EXPECT_EQ(week.label, "since 12-25-2026, the last 7 days");
  }
}

TEST(TagListTest, NumbersRangesAndTheirFaults) {
  EXPECT_TRUE(IsTagList("1,4,9-12"));
  EXPECT_TRUE(IsTagList("4,"));
  EXPECT_TRUE(IsTagList(" 9-12"));
  EXPECT_FALSE(IsTagList("12"));
  EXPECT_FALSE(IsTagList("-1"));  // the time-out's answer
  EXPECT_FALSE(IsTagList("Q"));

  struct Case {
    const char* text;
    bool ok;
    std::vector<int> numbers;
    const char* bad;
  } cases[] = {
      {"1,4,9-12", true, {1, 4, 9, 10, 11, 12}, ""},
      {" 12 - 9 ", false, {}, "12 - 9"},
      {"4,1,4,3-5", true, {4, 1, 3, 5}, ""},  // in the order given, each once
      {"4,,7,", true, {4, 7}, ""},
      {"1,21", false, {}, "21"},              // past the count
      {"0,3", false, {}, "0"},
      {"2-30", false, {}, "30"},
      {"1,x", false, {}, "x"},
      {"1,2.5", false, {}, "2.5"},
      {"1-2-3", false, {}, "1-2-3"},
      {"99999999999999,1", false, {}, "99999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> numbers;
    std::string bad;
    EXPECT_EQ(ParseTagList(c.text, 20, kMaxTagged, numbers, bad), c.ok);
    if (c.ok) {
      EXPECT_EQ(numbers, c.numbers);
    }
    EXPECT_EQ(bad, c.bad);
  }
  // More than the batch holds: refused whole, with no part to blame.
  std::vector<int> numbers;
  std::string bad;
  EXPECT_FALSE(ParseTagList("1-9999", 9999, kMaxTagged, numbers, bad));
  EXPECT_TRUE(numbers.empty());
  EXPECT_EQ(bad, "");
  EXPECT_TRUE(ParseTagList("1-99", 9999, kMaxTagged, numbers, bad));
  EXPECT_EQ(numbers.size(), 99u);
}

TEST_F(FileAreaDates, SizesAndDatesStayWithinTheirColumns) {
  const time_t when = 1798761600 - 86400;  // 12-31-2026
  const FileFacts small{true, 1234, when}, huge{true, 123456789012345LL, when}, gone{};
  EXPECT_EQ(GroupedDigits(0), "0");
  EXPECT_EQ(GroupedDigits(999), "999");
  EXPECT_EQ(GroupedDigits(1000), "1,000");
  EXPECT_EQ(GroupedDigits(1234567), "1,234,567");
  EXPECT_EQ(ShortDate(when), "12-31-2026");
  EXPECT_EQ(FactsLine(small), "1,234 bytes, 12-31-2026");
  EXPECT_EQ(FactsLine({true, 1, when}), "1 byte, 12-31-2026");
  EXPECT_EQ(FactsLine(gone), "Not on the board's disk just now.");
  EXPECT_EQ(TotalLine(3, 1234567), "3 files, 1,234,567 bytes");
  EXPECT_EQ(TotalLine(1, 1), "1 file, 1 byte");

  EXPECT_EQ(NameLineWithFacts(2, "GAME.ZIP", small, 79),
            "[ 2] GAME.ZIP" + std::string(41 + 8, ' ') + "1,234  12-31-2026");
  EXPECT_EQ(NameLineWithFacts(7, "OLD.TXT", gone, 79),
            "[ 7] OLD.TXT" + std::string(42 + 4, ' ') + "not there");
  const std::string long_name(120, 'N');
  for (const FileFacts& f : {small, huge, gone}) {
    for (int n : {1, 42, 9999}) {
      const std::string line = NameLineWithFacts(n, long_name, f, 79);
      SCOPED_TRACE(line);
      EXPECT_LE(line.size(), 79u);
      EXPECT_EQ(line.rfind("[", 0), 0u);
      if (f.present) {
        EXPECT_EQ(line.substr(line.size() - 10), "12-31-2026");
      }
    }
  }
}

TEST(CatalogueStampTest, TheSameFileSizeAndTimesOnly) {
  char path[] = "/tmp/tarnwick-stamp-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  struct stat a {}, b {};
  ASSERT_EQ(fstat(fd, &a), 0);
  ASSERT_EQ(fstat(fd, &b), 0);
  EXPECT_TRUE(SameStamp(StampOf(a), StampOf(b)));
  EXPECT_FALSE(SameStamp(CatalogueStamp{}, CatalogueStamp{}));
  b.st_mtim.tv_nsec ^= 1;
  EXPECT_FALSE(SameStamp(StampOf(a), StampOf(b)));
  b = a;
  b.st_size = 4;
  EXPECT_FALSE(SameStamp(StampOf(a), StampOf(b)));
  b = a;
  b.st_mode = S_IFDIR | 0755;
  EXPECT_FALSE(StampOf(b).valid);

  timespec now = a.st_ctim;
  EXPECT_FALSE(SettledAt(a, now));
  now.tv_sec += 1;
  EXPECT_TRUE(SettledAt(a, now));
  close(fd);
  unlink(path);
}

}  // namespace
}  // namespace tarnwick
