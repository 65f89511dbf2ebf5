// The door's records settings and daily limits as pure rules: the configuration
// lines, the limit of a level, the "Today" line and the one-line refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/download_records.h"

namespace tarnwick {
namespace {

// The return value says whether a line belongs to these settings, and a non-empty problem says it
// was refused. The two are separate: a malformed LIMIT gives true with a problem, while EXTENDED
// or an empty line gives false without one.
TEST(RecordsSettings, TheConfigurationLinesTakenAndRefused) {
  struct Case {
    const char* line;
    bool ours;
    bool refused;
  };
  const Case cases[] = {
      {"RECORDS /var/lib/tarnwick/downloads.db", true, false},
      {"  records   /srv/bbs/records.db  \r", true, false},
      {"RECORDS downloads.db", true, true},  // a relative path would follow each node's directory
      {"RECORDS", true, true},
      {"LIMIT 10 5 2000", true, false},
      {"limit 100 0 0", true, false},
      {"LIMIT 10 5", true, true},
      {"LIMIT 10 5 2000 9", true, true},
      {"LIMIT ten 5 2000", true, true},
      {"LIMIT -1 5 2000", true, true},
      {"EXTENDED", false, false},
      {"", false, false},
      {"/var/log/tarnwick.log", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // TakeRecordsLine stores into the shared records_settings, so each row starts from cleared
    // settings and its own empty problem text.
    ResetRecordsSettings();
    std::string problem;
    EXPECT_EQ(TakeRecordsLine(c.line, problem), c.ours);
    EXPECT_EQ(!problem.empty(), c.refused) << problem;
  }
  ResetRecordsSettings();
  std::string problem;
  TakeRecordsLine("  records   /srv/bbs/records.db  \r", problem);
  EXPECT_EQ(records_settings.db_path, "/srv/bbs/records.db");
  // Four lines leave three entries, because level 50 comes twice and its later 25 files and 9,000
  // KB replace 20 and 0. The entries are ordered by level: 10 lands at index 0 although 50 was
  // given first.
  for (const char* line : {"LIMIT 50 20 0", "LIMIT 10 5 2000", "LIMIT 50 25 9000", "LIMIT 100 0 0"})
    TakeRecordsLine(line, problem);
  ASSERT_EQ(records_settings.limits.size(), 3u);
  EXPECT_EQ(records_settings.limits[0].level, 10);
  EXPECT_EQ(records_settings.limits[1].files, 25) << "a level listed again takes its later line";
  EXPECT_EQ(records_settings.limits[1].kilobytes, 9000);
  EXPECT_EQ(records_settings.limits[2].level, 100);
  ResetRecordsSettings();
}

TEST(DailyLimits, TheLineOfTheHighestLevelAtOrBelowTheCallers) {
  const std::vector<LevelLimit> limits = {{10, 5, 2000}, {50, 25, 9000}, {100, 0, 0}};
  struct Case {
    int level;
    int expected_level;
  };
  for (const Case& c : {Case{0, 10}, Case{9, 10}, Case{10, 10}, Case{49, 10}, Case{50, 50}, Case{99, 50},
                        Case{100, 100}, Case{255, 100}}) {
    SCOPED_TRACE(c.level);
    // Level 49 still takes the line for 10. A caller below the lowest line, such as level 0, gets
    // that lowest line rather than no limit.
    const LevelLimit* l = LimitForLevel(limits, c.level);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->level, c.expected_level);
  }
  // With no limits configured the result is null, so it must be tested before use.
  EXPECT_EQ(LimitForLevel({}, 10), nullptr);
}

TEST(DailyLimits, WhatIsLeftAndWhatIsRefused) {
  struct Case {
    LevelLimit limit;
    DayUsage used;
    int files;
    int64_t size;
    const char* today;
    const char* refusal;
  };
  // Usage and sizes are in bytes, limits in KB of 1,024. With 10,000 - 5,800 = 4,200 KB left,
  // exactly that size passes; one byte more rounds up to 4,201 and is refused. What is left rounds
  // down: 100 bytes used leave 9,999 KB. Usage beyond the limit shows as 0 left, and a zero-byte
  // file still passes. A limit of 0 means none of that kind, so its part is missing from the text.
  const Case cases[] = {
      {{10, 10, 10000}, {7, 5800 * 1024}, 1, 100 * 1024, "Today: 3 of 10 files, 4,200 of 10,000 KB left.", ""},
      {{10, 10, 10000}, {7, 5800 * 1024}, 1, 4200 * 1024, "Today: 3 of 10 files, 4,200 of 10,000 KB left.", ""},
      {{10, 10, 10000}, {7, 5800 * 1024}, 1, 4200 * 1024 + 1, "Today: 3 of 10 files, 4,200 of 10,000 KB left.",
       "That file is 4,201 KB; only 4,200 KB are left for today."},
      {{10, 10, 10000}, {10, 100}, 1, 1, "Today: 0 of 10 files, 9,999 of 10,000 KB left.",
       "Today's limit of 10 files is reached; please call again tomorrow."},
      {{10, 3, 0}, {1, 999999999}, 1, 999999999, "Today: 2 of 3 files left.", ""},
      {{10, 0, 1500}, {40, 1600 * 1024}, 1, 0, "Today: 0 of 1,500 KB left.", ""},
      {{10, 0, 1500}, {40, 1600 * 1024}, 1, 1, "Today: 0 of 1,500 KB left.",
       "That file is 1 KB; only 0 KB are left for today."},
      {{10, 0, 0}, {40, 1}, 1, 1, "", ""},
      // A batch: more files than are left, or more kilobytes.
      {{10, 10, 10000}, {7, 5800 * 1024}, 4, 4 * 1024, "Today: 3 of 10 files, 4,200 of 10,000 KB left.",
       "That is 4 files; only 3 are left for today."},
      {{10, 10, 10000}, {7, 5800 * 1024}, 3, 4300 * 1024, "Today: 3 of 10 files, 4,200 of 10,000 KB left.",
       "Those files are 4,300 KB; only 4,200 KB are left for today."},
      {{10, 1, 0}, {1, 1}, 1, 1, "Today: 0 of 1 file left.", "Today's limit of 1 file is reached; please call again tomorrow."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today);
    EXPECT_EQ(TodayText(c.limit, c.used), c.today);
    EXPECT_EQ(LimitRefusal(c.limit, c.used, c.files, c.size), c.refusal);
  }
}

}  // namespace
}  // namespace tarnwick
