#pragma once
// The extended file area's engine: the find, the new-files date, tag lists and
// the sizes and dates of the list, as pure functions over the catalogue tables
// and values the caller hands in; and the look at a catalogue file that tells
// whether the tables read from it last time still hold what it holds.
//
// State owned here: none. A FindIndex is a value its owner keeps beside the
// tables it was built from.
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// ---- The catalogue kept parsed ----

// What a catalogue file was when read: the same file, size and times to the
// nanosecond mean the same bytes. Only a regular file gets a valid stamp.
struct CatalogueStamp {
  bool valid = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};
};
CatalogueStamp StampOf(const struct stat& st);
bool SameStamp(const CatalogueStamp& a, const CatalogueStamp& b);  // false unless both are valid
// A file's times move in kernel ticks, so a second write soon after the first
// may leave them as they were: a file changed less than 100 ms before `now`
// cannot yet be trusted to show its next change.
bool SettledAt(const struct stat& st, const timespec& now);

// ---- Find ----

// Upper case for the door's CP437 text: ASCII letters and the code page's
// accented pairs (a with diaeresis and its capital, and the rest).
char Cp437Upper(char c);
std::string Cp437UpperText(std::string_view text);
// A query holding "*" or "?" is a pattern on the name; any other is words.
bool IsNamePattern(std::string_view query);
// The whole name matches the pattern: "*" any run, "?" one character, both
// without regard to case.
bool MatchesNamePattern(std::string_view pattern, std::string_view name);

// The entries' text made ready for finding: for each entry its name alone and
// its name with both description lines, in upper case.
class FindIndex {
 public:
  // From entries 1 to `count` of the tables (slot 0 stays empty).
  void Build(const std::vector<std::string>& name, const std::vector<std::string>& desc_1,
             const std::vector<std::string>& desc_2, int count);
  // The entries a query matches, in catalogue order: a pattern matched on the
  // name, or every word (separated by blanks) found in the name or either
  // description line, in any order. A query of blanks matches nothing.
  std::vector<int> Find(std::string_view query) const;
  int Count() const { return static_cast<int>(names_.size()) - 1; }

 private:
  std::vector<std::string> names_{1}, text_{1};
};

// ---- New files ----

struct CalendarDate {
  int year = 0, month = 0, day = 0;
};
// The date of the caller's last call, where the drop file's format carries one
// (`last_call_date` as its reader left it: mm-dd-yy, mm/dd/yy, or with a
// four-digit year); none for the formats that carry no such date (the reader
// then wrote today or a fixed date in its place), nor for a date that is no
// calendar date.
std::optional<CalendarDate> LastCallDate(int drop_file_kind, std::string_view last_call_date);
// The drop-file kinds whose formats carry the date of the last call.
bool DropFileCarriesLastCall(int drop_file_kind);

constexpr int kNewFilesDays = 7;  // without a last call: the files of the last week

// Where the new-files scan starts: the start of the last call's day, or, without
// one (or with one after `now`), `now` less seven days; `label` says which.
struct NewFilesSince {
  time_t since = 0;
  std::string label;  // "since 03-14-1993, your last call" / "since 12-29-2026, the last 7 days"
};
NewFilesSince NewFilesStart(std::optional<CalendarDate> last_call, time_t now);

// ---- Tag lists ----

constexpr int kMaxTagged = 99;  // files one batch can hold

// True when an answer is a list of numbers rather than one number: a comma, or
// a range "9-12".
bool IsTagList(std::string_view answer);
// Reads "1,4,9-12" into the numbers it names, in the order given, each once.
// False, with the first wrong part in `bad` (a number, or the whole part when it
// is no number or range), when a number is outside 1 to `count` or a part is
// malformed; and false with `bad` empty when the list names more than `room`.
bool ParseTagList(std::string_view text, int count, int room, std::vector<int>& numbers, std::string& bad);

// ---- Sizes and dates ----

// What the list shows of a file: looked at when its page is listed.
struct FileFacts {
  bool present = false;  // a regular file the door can see
  int64_t size = 0;
  time_t mtime = 0;
};
FileFacts FactsOfFile(const std::string& path);  // one stat

std::string GroupedDigits(int64_t n);     // 1234567 -> "1,234,567"
std::string ShortDate(time_t when);       // local time, mm-dd-yyyy
// The list's name line: "[ 12] NAME" with the size and date at its right end,
// the name cut where it would meet them; `width` columns at most.
std::string NameLineWithFacts(int n, std::string_view name, const FileFacts& facts, int width);
// The preview's line: "12,345 bytes, 12-31-2026", or that the file is not there.
std::string FactsLine(const FileFacts& facts);
// The tagged list's total: "3 files, 1,234,567 bytes".
std::string TotalLine(int files, int64_t bytes);

}  // namespace tarnwick
