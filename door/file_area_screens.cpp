// The extended file area's screens at the list's prompts: the find, the new
// files, tagging and the tagged files, the name lines and the preview.
#include "door/file_area_screens.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/file_area.h"
#include "door/file_list.h"
#include "dropfiles/caller_record.h"
#include "dropfiles/helpers.h"
#include "framework/input.h"
#include "platform/system/clock.h"
#include "screen/display.h"

namespace tarnwick {

using namespace kestrel;

namespace {

constexpr int kLineWidth = 79;       // the list's lines, clear of the last column
constexpr int kLastTaggedRow = 19;   // the tagged files' rows end here: total, prompt and notices follow
constexpr const char* kBatchWord = "%FILES%";

// A prompt two rows under the counters, on a cleared screen when it would pass the last row.
std::string AskBelow(const char* prompt, int fg) {
  door.row += 2;
  RoomBelow(1, 1);
  ListLine("", 0);
  return ReadLine(
      {.timeout = 260, .echo_fg = 15, .echo_bg = 1, .auto_return = 1, .prompt = prompt, .prompt_fg = fg});
}

// Only the blank test trims: "-1" must be the whole answer, so " -1" is not taken as going back.
bool GoesBack(const std::string& answer) { return Trim(answer).empty() || answer == "-1"; }

// The wall clock as the door's clock tells it, so a test's moved clock moves the scan too.
time_t Now() {
  // The clock's calendar reading is turned into a time_t by way of struct tm, whose years count
  // from 1900 and months from 0: December 2026 goes in as 126 and 11. With tm_isdst at -1, mktime
  // works out itself whether summer time holds on that local date.
  const ClockReading r = TheClock().Now();
  struct tm tm {};
  tm.tm_year = r.year - 1900;
  tm.tm_mon = r.month - 1;
  tm.tm_mday = r.day;
  tm.tm_hour = r.hour;
  tm.tm_min = r.minute;
  tm.tm_sec = r.second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

FileFacts FactsOf(int n) { return FactsOfFile(FileSlot(door.file_path, n)); }

// A file that is not there adds nothing here, though it still counts in the number the callers put
// beside this total: three tagged with one gone reads as 3 files with the bytes of two.
int64_t TotalBytes(const std::vector<int>& files) {
  int64_t total = 0;
  for (int n : files) {
    const FileFacts facts = FactsOf(n);
    if (facts.present) total += facts.size;
  }
  return total;
}

std::string Count(size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

AreaAnswer Find() {
  const std::string query = AskBelow("Find words, or a name pattern such as *.ZIP (Enter goes back): ", 14);
  if (GoesBack(query)) return AreaAnswer::kAskAgain;
  const std::string shown = Trim(query);
  std::vector<int> found = CatalogueIndex().Find(query);
  if (found.empty()) {
    NoticeLine("No file matches " + shown + ".", 12);
    return AreaAnswer::kAskAgain;
  }
  // The title is made before the call because it needs found.size(), and the vector is moved away
  // on the next line.
  const std::string title = Count(found.size(), "file") + " found for " + shown + ":";
  ListOnly(std::move(found), title);
  return AreaAnswer::kAskAgain;
}

// Looks at the file of every catalogue entry afresh, so one run costs a look at the disk per
// entry; an entry whose file is not there is never new.
AreaAnswer NewFiles() {
  const NewFilesSince since = NewFilesStart(LastCallDate(caller.drop_file_kind, caller.last_call_date), Now());
  std::vector<int> fresh;
  for (int n = 1; n <= door.file_count; ++n) {
    const FileFacts facts = FactsOf(n);
    // The start itself counts as new: a file stamped exactly at since.since is listed.
    if (facts.present && facts.mtime >= since.since) fresh.push_back(n);
  }
  if (fresh.empty()) {
    NoticeLine("No new files " + since.label + ".", 12);
    return AreaAnswer::kAskAgain;
  }
  const std::string title = Count(fresh.size(), "new file") + " " + since.label + ":";
  ListOnly(std::move(fresh), title);
  return AreaAnswer::kAskAgain;
}

void SayNothingTagged() { NoticeLine("No files tagged: tag them by their numbers, as 1,4,9-12.", 12); }

AreaAnswer Tag(const std::string& answer) {
  std::vector<int> numbers;
  std::string bad;
  if (!ParseTagList(answer, door.file_count, kMaxTagged, numbers, bad)) {
    // An empty `bad` is how ParseTagList tells a list that is too long from one with a wrong part.
    NoticeLine(bad.empty() ? "At most " + std::to_string(kMaxTagged) + " files can be tagged."
                           : "No file number " + bad + ".",
               12);
    return AreaAnswer::kAskAgain;
  }
  // The new numbers are added to a copy, so a refusal leaves the caller's tags as they were. With
  // 98 tagged, "5,6" passes when 5 is tagged already (99 in all), but is refused when both are new
  // (100), and the 98 stay.
  std::vector<int> tagged = door.tagged;
  for (int n : numbers)
    if (std::find(tagged.begin(), tagged.end(), n) == tagged.end()) tagged.push_back(n);
  if (tagged.size() > static_cast<size_t>(kMaxTagged)) {
    NoticeLine("At most " + std::to_string(kMaxTagged) + " files can be tagged.", 12);
    return AreaAnswer::kAskAgain;
  }
  door.tagged = std::move(tagged);
  NoticeLine("Tagged: " + TotalLine(static_cast<int>(door.tagged.size()), TotalBytes(door.tagged)) +
                 ". [D]ownload sends them.",
             10);
  return AreaAnswer::kAskAgain;
}

// The tagged files with their total, until the caller goes back or sends them.
AreaAnswer Tagged() {
  // Each pass draws the list anew, so a drop shows at once; dropping the last file ends the loop
  // through the empty test at the top.
  for (;;) {
    if (door.tagged.empty()) {
      SayNothingTagged();
      return AreaAnswer::kAskAgain;
    }
    ClearScreen(0);
    door.row = 1;
    door.col = 1;
    ListLine("Tagged files:", 14);
    size_t shown = 0;
    for (int n : door.tagged) {
      // The title is on row 1 and the counter rises before each line, so names fill rows 2 to 19,
      // 18 at most. With 20 tagged the line below says "... and 2 more"; those two still count in
      // the total and can be dropped by number.
      if (door.row + 1 > kLastTaggedRow) break;
      ++door.row;
      ListLine(AreaNameLine(n), 11);
      ++shown;
    }
    if (shown < door.tagged.size()) {
      ++door.row;
      ListLine("... and " + std::to_string(door.tagged.size() - shown) + " more", 11);
    }
    door.row += 2;
    ListLine(TotalLine(static_cast<int>(door.tagged.size()), TotalBytes(door.tagged)), 14);
    const std::string answer =
        UpperCase(AskBelow("# to drop (1,4-9 too), [D]ownload them, Enter goes back: ", 11));
    if (GoesBack(answer)) return AreaAnswer::kAskAgain;
    if (answer == "D") {
      // The batch is a copy: sending leaves the tags themselves in place here.
      door.batch = door.tagged;
      return AreaAnswer::kSend;
    }
    std::vector<int> numbers;
    std::string bad;
    // The room is the whole catalogue, and a list names each number once, so a drop list is not
    // refused for its length as a tagging list can be.
    if (!ParseTagList(answer, door.file_count, door.file_count, numbers, bad)) {
      NoticeLine("No file number " + (bad.empty() ? Trim(answer) : bad) + ".", 12);
      return AreaAnswer::kAskAgain;
    }
    // A valid number that is not tagged is passed over without a notice.
    std::erase_if(door.tagged,
                  [&numbers](int n) { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); });
  }
}

}  // namespace

const char* AreaNumberPrompt() { return "#, 1,4-9 tags, [F]ind [N]ew [T]agged [D]ownload [R]elist [Q]uit: "; }
const char* AreaMorePrompt() { return "More: Enter, #, 1,4-9 tags, [F]ind [N]ew [T]agged [D]ownload [Q]uit: "; }

// Letters are compared as capitals, so the caller must hand the answer in upper case. [R] and [Q]
// from the prompts, like a single number, fall through to kNotOurs: "9" is left to the plain list,
// "9-12" is tagged.
AreaAnswer AreaCommand(const std::string& answer) {
  if (answer == "F") return Find();
  if (answer == "N") return NewFiles();
  if (answer == "T") return Tagged();
  if (answer == "D") {
    if (door.tagged.empty()) {
      SayNothingTagged();
      return AreaAnswer::kAskAgain;
    }
    door.batch = door.tagged;
    return AreaAnswer::kSend;
  }
  if (IsTagList(answer)) return Tag(answer);
  return AreaAnswer::kNotOurs;
}

std::string AreaNameLine(int n) { return NameLineWithFacts(n, FileSlot(door.file_name, n), FactsOf(n), kLineWidth); }

void FillAreaPreview(int n) {
  const std::string& second = FileSlot(door.file_desc_2, n);
  door.menu_line[1] = FileSlot(door.file_name, n);
  door.menu_line[2] = FileSlot(door.file_desc_1, n);
  // The "-" is recognised with blanks around it too; any other text is kept as it stands, blanks
  // included.
  door.menu_line[3] = Trim(second) == "-" ? "" : second;
  door.menu_line[4] = FactsLine(FactsOf(n));
  door.menu_line[5] = "";
}

std::string BatchCommand(const std::string& protocol_command) {
  const std::string command = Trim(protocol_command);
  // Trimming first matters: with blanks at the end, the text after the last blank would be empty
  // and the word never found.
  const size_t blank = command.find_last_of(" \t");
  // "sz -b %files%" gives "sz -b", as case does not count. "sz %FILES% -b" gives "", since the
  // word must come last, and so does "%FILES%" alone, which has no blank and names no program.
  if (blank == std::string::npos || UpperCase(command.substr(blank + 1)) != kBatchWord) return "";
  return Trim(command.substr(0, blank));
}

}  // namespace tarnwick
