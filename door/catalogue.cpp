// The file catalogue TARNWICK.DAT, the file list and the choice of a file.
#include <algorithm>
#include <cmath>

#include <sys/stat.h>

#include <ctime>

#include "door/door.h"
#include "door/download_records.h"
#include "door/file_area_screens.h"
#include "door/file_list.h"
#include "dropfiles/helpers.h"
#include "framework/input.h"
#include "platform/system/errors.h"
#include "platform/system/paths.h"
#include "platform/system/text_io.h"
#include "screen/display.h"

namespace tarnwick {

using namespace kestrel;

namespace {

constexpr const char* kCataloguePath = "TARNWICK.DAT";

TextReader g_catalogue;  // kept open in auto-download mode until the end

// Entries are listed on rows 2 to 22: row 23 is kept for the prompt under them,
// so a list never runs past the last row and over itself.
constexpr int kLastListRow = 22;

constexpr const char* kMorePrompt = "More: Enter for the next page, # of file to download, [Q]uit: ";

// Where the list's paging stands between the list and its prompts.
struct ListPages {
  std::vector<int> only;  // the entries a find or a scan listed, in order; empty: the whole catalogue
  int next_entry = 1;     // the place in the list of the first entry not listed yet; past its end once all are
  int more_row = 0;       // the row for the prompt under a page just listed; 0: at the cursor
  std::string today;      // the caller's daily limit as the list began, on each page's free top row
  int Length() const { return only.empty() ? door.file_count : static_cast<int>(only.size()); }
  int EntryAt(int place) const { return only.empty() ? place : only[static_cast<size_t>(place) - 1]; }
};
ListPages g_pages;

// The catalogue as the tables hold it: while the file is the same file, size
// and times as when the tables were filled from it, another list reads nothing.
struct KeptCatalogue {
  bool whole = false;    // the tables hold the whole file as read
  std::string resolved;  // its name on disk
  CatalogueStamp stamp;
  bool indexed = false;  // `index` is made from the tables
  FindIndex index;
};
KeptCatalogue g_kept;

// The tables still hold the catalogue on disk.
bool TablesHoldTheCatalogue() {
  if (!g_kept.whole) return false;
  struct stat st {};
  const std::string resolved = ResolvePath(kCataloguePath);
  return resolved == g_kept.resolved && stat(resolved.c_str(), &st) == 0 && SameStamp(StampOf(st), g_kept.stamp);
}

const std::string kEmptySlot;

// The protocol count: its leading number, rounded; a negative count means no
// entries, and one the tables have no room for is error 9, never a write past a table.
int ReadProtocolCount() {
  double value = 0;
  if (!LeadingNumber(g_catalogue.ReadLine(), value)) return 0;
  value = std::nearbyint(value);
  if (value <= 0) return 0;
  if (value > kCatalogueSlots) RaiseError(kSubscriptOutOfRange);
  return static_cast<int>(value);
}

void ReadProtocols() {
  door.protocol_count = ReadProtocolCount();
  for (int i = 1; i <= door.protocol_count; ++i) {
    door.protocol_name[i] = g_catalogue.ReadLine();
    door.protocol_command[i] = g_catalogue.ReadLine();
  }
}

// The file count, read as the protocol count; a line without a number or a
// count past the list's four digits is as unusable as a file that ends early.
int ReadFileCount() {
  const std::string line = g_catalogue.ReadLine();
  double value = 0;
  if (!LeadingNumber(line, value))
    RaiseErrorBecause(kInputPastEnd, std::string(kCataloguePath) + ": the file count \"" + line + "\" is no number");
  value = std::nearbyint(value);
  if (value > kMaxFiles)
    RaiseErrorBecause(kInputPastEnd, std::string(kCataloguePath) + ": the file count \"" + line +
                                         "\" is more than " + std::to_string(kMaxFiles));
  if (value <= 0) return 0;
  return static_cast<int>(value);
}

// The tables grow to the largest catalogue read and never shrink.
void GrowTables(int count) {
  const size_t slots = static_cast<size_t>(count) + 1;
  for (auto* table : {&door.file_name, &door.file_desc_1, &door.file_desc_2, &door.file_path})
    if (table->size() < slots) table->resize(slots);
}

// A catalogue line as shown from column `col`: cut at column 80, since a longer
// one would wrap onto the row under it on both screens. The tables keep it whole.
std::string_view UpToColumn80(std::string_view text, int col) {
  return text.substr(0, static_cast<size_t>(std::max(0, 81 - col)));
}

bool SecondLineListed(int i) { return door.file_desc_2[i].empty() || door.file_desc_2[i][0] != '-'; }

// Lists entry i at the counters and moves the row counter past its gap.
void ListEntry(int i) {
  ListLine(door.extended_area ? AreaNameLine(i) : NumberedLine(i, door.file_name[i]), 11);
  ++door.row;
  ListLine(door.file_desc_1[i], 10);
  if (SecondLineListed(i)) {
    ++door.row;
    ListLine(door.file_desc_2[i], 10);
  }
  door.row += 2;
}

// Lists the entry at `place` in the list when it is the next one and its lines
// fit this page; the first entry that does not fit ends the page, and the More
// prompt goes on its row.
void ListWhileItFits(int place) {
  if (place != g_pages.next_entry) return;
  const int i = g_pages.EntryAt(place);
  const int last_line = door.row + (SecondLineListed(i) ? 2 : 1);
  if (last_line > kLastListRow) {
    g_pages.more_row = door.row - 1;  // the gap under the last entry listed
    return;
  }
  ListEntry(i);
  ++g_pages.next_entry;
}

// Under a last page that filled the screen, the row under its gap would pass
// the last row: the number prompt takes the gap, as the More prompt does.
void PlaceTheLastPagesPrompt() {
  if (g_pages.next_entry > g_pages.Length() && door.row + 1 > kLastRow) g_pages.more_row = door.row - 1;
}

// The page from the entry the last one stopped before.
void ListPage() {
  for (int place = g_pages.next_entry; place <= g_pages.Length() && place == g_pages.next_entry; ++place)
    ListWhileItFits(place);
  PlaceTheLastPagesPrompt();
}

// Row 1, above every page, tells what the daily limit leaves.
void ShowToday() {
  if (!g_pages.today.empty()) DisplayText(g_pages.today, {.fg = 14, .row = 1, .col = 1, .new_line = 1});
}

// The next page on a cleared screen.
void ListNextPage() {
  ClearScreen(0);
  ShowToday();
  door.row = 2;
  door.col = 1;
  ListPage();
}

void ShowPreview(int n) {
  if (door.extended_area) {
    FillAreaPreview(n);
  } else {
    door.menu_line[1] = FileSlot(door.file_name, n);
    door.menu_line[2] = FileSlot(door.file_desc_1, n);
    door.menu_line[3] = FileSlot(door.file_desc_2, n);
    door.menu_line[4] = FileSlot(door.file_path, n);
    door.menu_line[5] = "";
  }
  ++door.row;
  for (int i = 1; i <= 5; ++i) {
    DisplayText(UpToColumn80(door.menu_line[i], door.col + 1),
                {.fg = 15, .row = door.row, .col = door.col + 1, .new_line = 1});
    ++door.row;
  }
}

// The number an answer names, as the caller is told it when it names no entry:
// the rounded number, 0 without one (a number too large for that is shown as typed).
std::string NumberNamed(std::string_view answer) {
  double value = 0;
  if (!LeadingNumber(answer, value)) return "0";
  value = std::nearbyint(value);
  if (std::fabs(value) < 1e9) return std::to_string(static_cast<long long>(value));
  return std::string(Trim(answer)).substr(0, 20);
}

// The number prompt, or the More prompt while entries are left to list.
std::string AskForFile(bool more) {
  ReadLineOptions ask{.timeout = 260,
                      .echo_fg = 15,
                      .echo_bg = 1,
                      .auto_return = 1,
                      .prompt = door.extended_area ? (more ? AreaMorePrompt() : AreaNumberPrompt())
                                : more             ? kMorePrompt
                                                   : "Enter # of file to download, [R]elist Files, or [Q]uit: ",
                      .prompt_fg = 11};
  if (g_pages.more_row != 0) {
    ask.prompt_row = g_pages.more_row;
    ask.prompt_col = 1;
    // From here on the counters stand as if the prompt had followed a line at them.
    door.row = g_pages.more_row - 1;
    g_pages.more_row = 0;
  } else {
    // A prompt under a preview or a refusal that would pass the last row
    // starts a cleared screen.
    RoomBelow(1, 1);
    ListLine("", 0);
  }
  return ReadLine(ask);
}

}  // namespace

void ListLine(std::string_view text, int fg) {
  DisplayText(UpToColumn80(text, door.col), {.fg = fg, .row = door.row, .col = door.col, .new_line = 1});
}

void RoomBelow(int lines, int top) {
  if (door.row + lines <= kLastRow) return;
  ClearScreen(0);
  door.row = top;
}

void NoticeLine(const std::string& text, int fg) {
  door.row += 2;
  RoomBelow(1, 2);
  ListLine(text, fg);
}

void ListOnly(std::vector<int> entries, const std::string& title) {
  ClearScreen(0);
  door.row = 1;
  door.col = 1;
  ListLine(title, 14);
  g_pages = {};
  g_pages.only = std::move(entries);
  door.row = 2;
  ListPage();
}

const FindIndex& CatalogueIndex() {
  if (!g_kept.indexed) {
    g_kept.index.Build(door.file_name, door.file_desc_1, door.file_desc_2, door.file_count);
    g_kept.indexed = true;
  }
  return g_kept.index;
}

const std::string& FileSlot(const std::vector<std::string>& table, int n) {
  if (n < 0 || static_cast<size_t>(n) >= table.size()) return kEmptySlot;
  return table[static_cast<size_t>(n)];
}

int SlotFromAnswer(std::string_view answer) {
  double value = 0;
  if (!LeadingNumber(answer, value)) return 0;
  value = std::nearbyint(value);  // the default rounding mode: halves to even
  if (value < 0 || value > kMaxFiles) return 0;
  return static_cast<int>(value);
}

Step LoadCatalogue() {
  NumberedPoint point(8);
  ClearScreen(0);
  WriteDoorLog("Viewed File List.");
  // Auto-download reads the file once and keeps it open; it needs only the protocols.
  if (door.auto_download) {
    g_catalogue.Open(kCataloguePath);
    ReadProtocols();
    return Step::kSelectFile;
  }

  g_pages = {};
  g_pages.today = DailyLimitLine();
  ShowToday();
  door.row = 2;
  door.col = 1;
  // Each list shows the file as it is now; while it is the one the tables were
  // filled from, they are listed as they are, whatever the catalogue's size.
  if (TablesHoldTheCatalogue()) {
    ListPage();
    return Step::kSelectFile;
  }
  // A catalogue read afresh may number its entries otherwise: the tags named the old ones.
  g_kept = {};
  door.tagged.clear();
  struct stat before {};
  const std::string resolved = ResolvePath(kCataloguePath);
  const bool looked = stat(resolved.c_str(), &before) == 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);  // the clock the file's times come from, not the call's
  g_catalogue.Open(kCataloguePath);
  ReadProtocols();
  door.file_count = ReadFileCount();
  GrowTables(door.file_count);
  // Every entry is read, so any number can be chosen from the first page on;
  // those past the first page are listed from the tables.
  for (int i = 1; i <= door.file_count; ++i) {
    door.file_name[i] = g_catalogue.ReadLine();
    door.file_desc_1[i] = g_catalogue.ReadLine();
    door.file_desc_2[i] = g_catalogue.ReadLine();
    door.file_path[i] = g_catalogue.ReadLine();
    ListWhileItFits(i);
  }
  g_catalogue.Close();
  PlaceTheLastPagesPrompt();
  // Kept only when the file held still from before the read to after it, and
  // had settled before it: a change its times might not show is read again.
  struct stat after {};
  if (looked && SettledAt(before, now) && stat(resolved.c_str(), &after) == 0 &&
      SameStamp(StampOf(before), StampOf(after)))
    g_kept = {true, resolved, StampOf(after)};
  return Step::kSelectFile;
}

Step SelectFile() {
  NumberedPoint point(5);
  for (;;) {
    const bool more = g_pages.next_entry <= g_pages.Length();
    const std::string answer = UpperCase(AskForFile(more));
    if (answer == "Q") return Step::kShowBanner;
    if (answer == "R") return Step::kLoadCatalogue;
    if (more && (answer.empty() || answer == "-1")) {
      ListNextPage();
      continue;
    }
    if (door.extended_area) {
      const AreaAnswer area = AreaCommand(answer);
      if (area == AreaAnswer::kAskAgain) continue;
      if (area == AreaAnswer::kSend) {
        std::vector<std::string> paths;
        for (int n : door.batch) paths.push_back(FileSlot(door.file_path, n));
        const std::string refusal = DailyLimitRefusal(paths);
        if (refusal.empty()) return Step::kChooseProtocol;
        door.batch.clear();
        NoticeLine(refusal, 12);
        continue;
      }
    }
    // Only an entry of the catalogue now loaded is offered: slot 0, those past
    // the count and those an earlier, longer catalogue left behind name no file.
    const int n = SlotFromAnswer(answer);
    if (n < 1 || n > door.file_count) {
      NoticeLine("No file number " + NumberNamed(answer) + ".", 12);
      continue;
    }
    if (const std::string refusal = DailyLimitRefusal({door.file_path[n]}); !refusal.empty()) {
      NoticeLine(refusal, 12);
      continue;
    }
    door.row += 2;
    door.col += 2;
    // A preview whose confirmation would pass the last row starts at the top of
    // a cleared screen, where a list's first entry would be.
    RoomBelow(6, 1);
    ListLine("", 0);
    ShowPreview(n);
    const std::string confirm = ReadLine({.timeout = 260,
                                          .echo_fg = 15,
                                          .echo_bg = 1,
                                          .auto_return = 1,
                                          .prompt = "Is this the correct file(Y/N): ",
                                          .prompt_fg = 14});
    if (UpperCase(confirm) != "N") {
      door.chosen_file = n;
      door.batch.clear();
      return Step::kChooseProtocol;
    }
  }
}

void ResetCatalogue() {
  g_catalogue.Close();
  g_pages = {};
  g_kept = {};
}

}  // namespace tarnwick
