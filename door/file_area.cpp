// The extended file area's engine: finding, new files, tag lists, sizes and dates.
#include "door/file_area.h"

#include <algorithm>
#include <cstdio>

#include "door/door.h"
#include "dropfiles/caller_record.h"

namespace tarnwick {

namespace {

// Does the extended file area's work without drawing anything: it tells whether the catalogue has
// changed, searches it, works out where "new files" begins, reads tag lists and formats sizes and
// dates. The search runs on a FindIndex, which Build fills with upper-cased text and Find then
// reads, so Build must run again when the catalogue's tables change. LastCallDate feeds
// NewFilesStart, which falls back to a fixed number of days when there is no usable date. File
// numbers are catalogue slots counted from 1, and slot 0 stays empty throughout.
bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// In nanoseconds, as SettledAt measures: 100 milliseconds.
constexpr int64_t kSettledNs = 100 * 1000000LL;

// The code page's lower-case letters above 127 and their capitals.
constexpr unsigned char kCp437Pairs[][2] = {
    {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
    {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
};

// The words are views into `text`, which must outlive them.
std::vector<std::string_view> WordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    // Trailing blanks leave the second scan nothing to take; without this test they would add an
    // empty word.
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number of at most nine digits; -1 for anything else.
long SmallNumber(std::string_view text) {
  // Nine digits fit even a 32-bit long, so the sum below cannot overflow. A sign is refused as
  // well, which leaves -1 free to mean failure.
  if (text.empty() || text.size() > 9) return -1;
  long n = 0;
  for (char c : text) {
    if (!IsDigit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

int DaysInMonth(int year, int month) {
  // `month` must already be 1 to 12, as it indexes the table; LastCallDate checks that first. By
  // the leap rule 2000 has a 29 February and 2100 has none.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

time_t StartOfDay(const CalendarDate& d) {
  struct tm tm {};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  // -1 lets mktime find out whether summer time holds on that day; a fixed 0 would put midnight an
  // hour off for part of the year.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

std::string DateOf(const CalendarDate& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", d.month, d.day, d.year);
  return text;
}

}  // namespace

// ---- The catalogue kept parsed ----

CatalogueStamp StampOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameStamp(const CatalogueStamp& a, const CatalogueStamp& b) {
  // Two stamps that are not valid never match, so a catalogue that could not be stamped counts as
  // changed. The inode shows a file replaced by renaming another over it, and ctime shows a change
  // whose mtime was set back.
  return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino && a.size == b.size && SameTime(a.mtime, b.mtime) &&
         SameTime(a.ctime, b.ctime);
}

bool SettledAt(const struct stat& st, const timespec& now) {
  // Whole seconds and nanoseconds are joined before comparing: changed at 10.95 s and looked at at
  // 11.02 s gives 1,000 ms less 930 ms, 70 ms, not yet settled. A change time ahead of `now` gives
  // a negative figure and is not settled either.
  const int64_t since =
      (static_cast<int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1000000000LL + (now.tv_nsec - st.st_ctim.tv_nsec);
  return since > kSettledNs;
}

// ---- Find ----

char Cp437Upper(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  // char may be signed, and then 0x87 would be negative and pass for ASCII in the next test.
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x80) return c;
  for (const auto& pair : kCp437Pairs)
    if (pair[0] == b) return static_cast<char>(pair[1]);
  return c;
}

std::string Cp437UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Cp437Upper(c);
  return out;
}

bool IsNamePattern(std::string_view query) { return query.find_first_of("*?") != std::string_view::npos; }

bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
  // The classic two-pointer match: on a mismatch after a "*", the star takes one
  // more character. Linear in practice, never recursive.
  size_t p = 0, n = 0, star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    // The star is tried before a plain character, so it is a wildcard even where the name itself
    // holds a "*". It first takes nothing; its place and the name's are kept to come back to.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Cp437Upper(pattern[p]) == Cp437Upper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // For "*.ZIP" against "A.B.ZIP" the first dot matches, then "Z" meets "B"; the star takes
      // one more character and the pattern starts again after it, until the second dot fits.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so what remains of the pattern may only be stars: "AB?" does not match
  // "AB".
  return p == pattern.size();
}

void FindIndex::Build(const std::vector<std::string>& name, const std::vector<std::string>& desc_1,
                      const std::vector<std::string>& desc_2, int count) {
  const auto slot = [](const std::vector<std::string>& table, int i) -> const std::string& {
    // Static because the lambda returns a reference, which must stay good after the call for a
    // table shorter than `count`.
    static const std::string empty;
    return static_cast<size_t>(i) < table.size() ? table[static_cast<size_t>(i)] : empty;
  };
  // An empty entry 0 makes an index here the same number as the catalogue's slot.
  names_.assign(1, "");
  text_.assign(1, "");
  names_.reserve(static_cast<size_t>(count) + 1);
  text_.reserve(static_cast<size_t>(count) + 1);
  for (int i = 1; i <= count; ++i) {
    names_.push_back(Cp437UpperText(slot(name, i)));
    // A line end between the fields, so no word is found across two of them.
    text_.push_back(names_.back() + '\n' + Cp437UpperText(slot(desc_1, i)) + '\n' +
                    Cp437UpperText(slot(desc_2, i)));
  }
}

std::vector<int> FindIndex::Find(std::string_view query) const {
  std::vector<int> found;
  const std::string_view trimmed = Trimmed(query);
  // A blank query finds nothing; without this, the all_of below would hold for no words at all and
  // every file would match.
  if (trimmed.empty()) return found;
  // A pattern is matched against the whole name only, never the descriptions.
  if (IsNamePattern(trimmed)) {
    for (size_t i = 1; i < names_.size(); ++i)
      if (MatchesNamePattern(trimmed, names_[i])) found.push_back(static_cast<int>(i));
    return found;
  }
  std::vector<std::string> words;
  for (std::string_view w : WordsOf(trimmed)) words.push_back(Cp437UpperText(w));
  for (size_t i = 1; i < text_.size(); ++i) {
    const std::string& text = text_[i];
    // Each word has to occur somewhere in the name or descriptions, in any order and also inside a
    // longer word: "ZIP" finds "UNZIP". Both sides are upper-cased already, so a plain find is
    // enough.
    if (std::all_of(words.begin(), words.end(),
                    [&text](const std::string& w) { return text.find(w) != std::string::npos; }))
      found.push_back(static_cast<int>(i));
  }
  return found;
}

// ---- New files ----

bool DropFileCarriesLastCall(int drop_file_kind) {
  // DOOR.SYS line 17, CALLINFO.BBS line 18, the PCBoard user record's date last
  // on, GTUSER.BBS's seventh word. The others' readers write today or a fixed
  // date there, which says nothing of the caller.
  switch (drop_file_kind) {
    case kestrel::kPcboardSys:
    case kestrel::kUsersSys:
    case kestrel::kDoorSys:
    case kestrel::kCallinfoBbs:
    case kestrel::kGtuserBbs:
      return true;
    // For these kinds LastCallDate gives no date, and NewFilesStart goes back its fixed number of
    // days instead.
    default:
      return false;
  }
}

std::optional<CalendarDate> LastCallDate(int drop_file_kind, std::string_view last_call_date) {
  if (!DropFileCarriesLastCall(drop_file_kind)) return std::nullopt;
  const std::string_view text = Trimmed(last_call_date);
  // mm-dd-yy or mm/dd/yy, the year of two or four digits.
  if (text.size() != 8 && text.size() != 10) return std::nullopt;
  // The length test above makes these fixed places good to read. Both separators have to be the
  // same, so "03-15/24" is refused.
  if ((text[2] != '-' && text[2] != '/') || text[5] != text[2]) return std::nullopt;
  const long month = SmallNumber(text.substr(0, 2));
  const long day = SmallNumber(text.substr(3, 2));
  long year = SmallNumber(text.substr(6));
  // SmallNumber's -1 fails these tests too, so letters in any of the three fields refuse the date.
  // The month has to pass here before DaysInMonth uses it.
  if (month < 1 || month > 12 || day < 1 || year < 0) return std::nullopt;
  // Two digits: the host's century window, 1980 to 2079.
  if (text.size() == 8) year += year < 80 ? 2000 : 1900;
  if (year < 1980 || day > DaysInMonth(static_cast<int>(year), static_cast<int>(month))) return std::nullopt;
  return CalendarDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

NewFilesSince NewFilesStart(std::optional<CalendarDate> last_call, time_t now) {
  if (last_call) {
    const time_t since = StartOfDay(*last_call);
    // A date mktime cannot place, or one later than now, is passed over for the fixed number of
    // days; a start in the future would show no files as new.
    if (since != static_cast<time_t>(-1) && since <= now) return {since, "since " + DateOf(*last_call) + ", your last call"};
  }
  const time_t since = now - static_cast<time_t>(kNewFilesDays) * 86400;
  return {since, "since " + ShortDate(since) + ", the last " + std::to_string(kNewFilesDays) + " days"};
}

// ---- Tag lists ----

bool IsTagList(std::string_view answer) {
  const std::string_view text = Trimmed(answer);
  if (text.find(',') != std::string_view::npos) return true;
  const size_t dash = text.find('-');
  // Only a dash right after a digit makes a range: "3-5" is a tag list, while "-5" or "NEW-FILES"
  // is not.
  return dash != std::string_view::npos && dash > 0 && IsDigit(text[dash - 1]);
}

bool ParseTagList(std::string_view text, int count, int room, std::vector<int>& numbers, std::string& bad) {
  // A false return has two meanings: `bad` holds the part or number that could not be used, or it
  // is empty and the list asks for more than `room` files. In the first case `numbers` may still
  // hold what was read before the bad part.
  numbers.clear();
  bad.clear();
  // One more than `count`, so that file numbers index it directly.
  std::vector<bool> seen(static_cast<size_t>(std::max(count, 0)) + 1, false);
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view part = Trimmed(text.substr(at, comma - at));
    at = comma + 1;
    if (part.empty()) continue;  // "1,,4" and a trailing comma say nothing more
    const size_t dash = part.find('-');
    long first = SmallNumber(Trimmed(part.substr(0, dash)));
    long last = dash == std::string_view::npos ? first : SmallNumber(Trimmed(part.substr(dash + 1)));
    // A missing end reads as -1, so "3-" is refused, and so is a range that runs backwards, such
    // as "5-3".
    if (first < 0 || last < 0 || last < first) {
      bad = std::string(part);
      return false;
    }
    // Both ends are checked before the range is walked, so "1-999999999" stops here and `seen` is
    // never indexed beyond `count`.
    for (long n : {first, last})
      if (n < 1 || n > count) {
        bad = std::to_string(n);
        return false;
      }
    for (long n = first; n <= last; ++n) {
      // A number named twice is kept once, at its first place, and takes no second share of
      // `room`: "5,1-3,2" gives 5, 1, 2, 3.
      if (seen[static_cast<size_t>(n)]) continue;
      if (static_cast<int>(numbers.size()) == room) {
        numbers.clear();
        return false;
      }
      seen[static_cast<size_t>(n)] = true;
      numbers.push_back(static_cast<int>(n));
    }
  }
  return true;
}

// ---- Sizes and dates ----

FileFacts FactsOfFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, static_cast<int64_t>(st.st_size), st.st_mtime};
}

std::string GroupedDigits(int64_t n) {
  const std::string digits = std::to_string(n < 0 ? 0 : n);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is still to come: 1234567 gets one
    // before the 2 and one before the 5. The test on i keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string ShortDate(time_t when) {
  struct tm tm {};
  localtime_r(&when, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  return text;
}

std::string NameLineWithFacts(int n, std::string_view name, const FileFacts& facts, int width) {
  // Sizes up to 9,999,999,999 bytes keep one column; larger ones take what they need.
  std::string facts_text = facts.present ? GroupedDigits(facts.size) : "not there";
  // Thirteen is the length of "9,999,999,999"; shorter sizes and "not there" are padded on the
  // left so they line up.
  if (facts_text.size() < 13) facts_text.insert(0, 13 - facts_text.size(), ' ');
  facts_text += "  " + (facts.present ? ShortDate(facts.mtime) : std::string(10, ' '));
  std::string line = NumberedLine(n, std::string(name));
  // The name gives way, not the facts: at width 79 the facts take 13 + 2 + 10 = 25 characters and
  // one blank parts them, which leaves 53 for number and name.
  const size_t room = static_cast<size_t>(std::max(0, width - 1 - static_cast<int>(facts_text.size())));
  if (line.size() > room) line.resize(room);
  line.resize(room, ' ');
  line += ' ';
  line += facts_text;
  // Matters only when `width` is too small for the facts alone: at 20 the room is 0 and the 26
  // characters are cut to 20.
  if (line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(std::max(width, 0)));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string FactsLine(const FileFacts& facts) {
  if (!facts.present) return "Not on the board's disk just now.";
  return GroupedDigits(facts.size) + (facts.size == 1 ? " byte, " : " bytes, ") + ShortDate(facts.mtime);
}

std::string TotalLine(int files, int64_t bytes) {
  return std::to_string(files) + (files == 1 ? " file, " : " files, ") + GroupedDigits(bytes) +
         (bytes == 1 ? " byte" : " bytes");
}

}  // namespace tarnwick
