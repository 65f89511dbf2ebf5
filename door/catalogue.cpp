// The file catalogue TARNWICK.DAT, the file list and the choice of a file.
#include <cmath>

#include "door/door.h"
#include "dropfiles/helpers.h"
#include "framework/input.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "screen/display.h"

namespace tarnwick {

using namespace kestrel;

namespace {

constexpr const char* kCataloguePath = "TARNWICK.DAT";

TextReader g_catalogue;  // kept open in auto-download mode until the end

// A count line: its leading number, rounded; a negative count means no entries,
// and one the tables have no room for is error 9, never a write past a table.
int ReadCount() {
  double value = 0;
  if (!LeadingNumber(g_catalogue.ReadLine(), value)) return 0;
  value = std::nearbyint(value);
  if (value <= 0) return 0;
  if (value > kCatalogueSlots) RaiseError(kSubscriptOutOfRange);
  return static_cast<int>(value);
}

// A list line at the door's counters.
void ListLine(const std::string& text, int fg) {
  DisplayText(text, {.fg = fg, .row = door.row, .col = door.col, .new_line = 1});
}

void ShowPreview(int n) {
  door.menu_line[1] = door.file_name[n];
  door.menu_line[2] = door.file_desc_1[n];
  door.menu_line[3] = door.file_desc_2[n];
  door.menu_line[4] = door.file_path[n];
  door.menu_line[5] = "";
  ++door.row;
  for (int i = 1; i <= 5; ++i) {
    DisplayText(door.menu_line[i], {.fg = 15, .row = door.row, .col = door.col + 1, .new_line = 1});
    ++door.row;
  }
}

}  // namespace

int SlotFromAnswer(std::string_view answer) {
  double value = 0;
  if (!LeadingNumber(answer, value)) return 0;
  value = std::nearbyint(value);  // the default rounding mode: halves to even
  if (value < 0 || value > kCatalogueSlots) return 0;
  return static_cast<int>(value);
}

Step LoadCatalogue() {
  NumberedPoint point(8);
  ClearScreen(0);
  WriteDoorLog("Viewed File List.");
  g_catalogue.Open(kCataloguePath);
  door.protocol_count = ReadCount();
  for (int i = 1; i <= door.protocol_count; ++i) {
    door.protocol_name[i] = g_catalogue.ReadLine();
    door.protocol_command[i] = g_catalogue.ReadLine();
  }
  // Auto-download needs only the protocols; the file stays open until the end.
  if (door.auto_download) return Step::kSelectFile;

  door.file_count = ReadCount();
  door.row = 2;
  door.col = 1;
  for (int i = 1; i <= door.file_count; ++i) {
    door.file_name[i] = g_catalogue.ReadLine();
    ListLine(NumberedLine(i, door.file_name[i]), 11);
    door.file_desc_1[i] = g_catalogue.ReadLine();
    door.file_desc_2[i] = g_catalogue.ReadLine();
    ++door.row;
    ListLine(door.file_desc_1[i], 10);
    if (door.file_desc_2[i].empty() || door.file_desc_2[i][0] != '-') {
      ++door.row;
      ListLine(door.file_desc_2[i], 10);
    }
    door.file_path[i] = g_catalogue.ReadLine();
    door.row += 2;
  }
  g_catalogue.Close();
  return Step::kSelectFile;
}

Step SelectFile() {
  NumberedPoint point(5);
  for (;;) {
    ListLine("", 0);
    const std::string answer =
        UpperCase(ReadLine({.timeout = 260,
                            .echo_fg = 15,
                            .echo_bg = 1,
                            .auto_return = 1,
                            .prompt = "Enter # of file to download, [R]elist Files, or [Q]uit: ",
                            .prompt_fg = 11}));
    if (answer == "Q") return Step::kShowBanner;
    if (answer == "R") return Step::kLoadCatalogue;
    door.row += 2;
    door.col += 2;
    ListLine("", 0);
    const int n = SlotFromAnswer(answer);
    ShowPreview(n);
    const std::string confirm = ReadLine({.timeout = 260,
                                          .echo_fg = 15,
                                          .echo_bg = 1,
                                          .auto_return = 1,
                                          .prompt = "Is this the correct file(Y/N): ",
                                          .prompt_fg = 14});
    if (UpperCase(confirm) != "N") {
      door.chosen_file = n;
      return Step::kChooseProtocol;
    }
  }
}

void ResetCatalogue() { g_catalogue.Close(); }

}  // namespace tarnwick
