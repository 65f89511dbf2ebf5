// The sysop's two bottom rows: the status line with the call's time accounting,
// and the key legend that the Home key puts in its place. Local screen only,
// written directly at positions so none of it ever reaches the caller.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/helpers.h"
#include "platform/console/console.h"
#include "platform/system/clock.h"
#include "screen/display.h"

namespace kestrel {
namespace {

constexpr int kTextFg = 0, kTextBg = 7;  // black on white
constexpr int kNodeFg = 14, kNodeBg = 4;  // yellow on red
constexpr int kBlinkingBlack = 16;

// CP437 arrows for the sysop's time and level keys.
constexpr char kUp = '\x18', kDown = '\x19', kRight = '\x1a', kLeft = '\x1b';

// The legend's pieces: PCBoard drop files (kinds 1 and 2) get the short form with
// the host's own keys, every other kind the long form.
struct LegendPiece {
  char arrow;  // 0: no glyph before the text
  const char* pcboard;
  const char* other;
};
constexpr LegendPiece kLegend[] = {
    {0, "ALT-N = NEXT   ALT-X = DOS    ", " "},
    {kUp, " = Time+   ", " = Add Time     "},
    {kDown, " = Time-   ", " = Subtract Time     "},
    {kRight, " = Level+   ", " = Add Level     "},
    {kLeft, " = Level-", " = Subtract Level "},
};

constexpr std::string_view kKeyRow =
    "  F3=Print[ ]  F4=Page[ ]  F5=Shell  F7=Alarm[ ]  F8=Dump  F9=Display  F10=Chat";

// Where each sysop toggle shows its Y or N on the legend's second row.
struct ToggleFlag {
  int col;
  int16_t CallerRecord::*flag;
};
constexpr ToggleFlag kToggleFlags[] = {{12, &CallerRecord::printer_on},
                                       {24, &CallerRecord::page_bell},
                                       {47, &CallerRecord::caller_alarm}};

bool IsPcboardKind() {
  return caller.drop_file_kind == kPcboardSys || caller.drop_file_kind == kUsersSys;
}

// Writes at (row, col) and gives the column after the text, whether or not it fit.
int Put(int row, int col, std::string_view text, int fg = kTextFg, int bg = kTextBg) {
  if (col <= 80 && !text.empty()) {
    const int from = std::max(col, 1);
    const size_t skip = static_cast<size_t>(from - col);
    if (skip < text.size()) {
      std::string_view shown = text.substr(skip, static_cast<size_t>(81 - from));
      console::PutText(row, from, shown, fg, bg);
    }
  }
  return col + static_cast<int>(text.size());
}

int16_t Clamp16(int value) { return static_cast<int16_t>(std::clamp(value, INT16_MIN, INT16_MAX)); }

// Minute of the day of an "hh:mm..." text.
int MinuteOfText(const std::string& t) {
  auto two = [&](size_t at) {
    int v = 0;
    for (size_t i = at; i < at + 2 && i < t.size(); ++i)
      if (t[i] >= '0' && t[i] <= '9') v = v * 10 + (t[i] - '0');
    return v;
  };
  return two(0) * 60 + two(3);
}

void UpdateTimeAccounting(int now) {
  if (now < caller.door_start_minute) now += 1440;
  const int door_minutes = now - caller.door_start_minute;
  int used = now - caller.logon_minute;
  if (used < 0) used += 1440;
  int left = caller.time_left_entry - caller.time_adjust - door_minutes;
  if (left < 1) left = 0;
  caller.door_minutes = Clamp16(door_minutes);
  caller.minutes_used = Clamp16(used);
  caller.minutes_left = Clamp16(left);
}

// A minute count right-aligned to end at column 73: three places from column
// 71, four from 70 above 999; a wider number starts further left rather than
// losing its last digit under the clock at column 75.
void PutMinutes(int row, int minutes) {
  std::string digits = std::to_string(minutes);
  const size_t width = std::max<size_t>(minutes > 999 ? 4 : 3, digits.size());
  digits.insert(0, width - digits.size(), ' ');
  Put(row, 74 - static_cast<int>(width), digits);
}

// "Times On": thousands separated by commas, 10-999 bare, below 10 in print form.
std::string TimesOnText(int64_t n) {
  if (n < 10) return PrintNumber(n) + " ";
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), 1, ',');
  return digits;
}

// Node number in yellow on red, padded to two cells; gives the next column.
int PutNode() {
  const std::string node = std::to_string(caller.node_number);
  int col = Put(24, 1, node, kNodeFg, kNodeBg);
  if (caller.node_number < 10) col = Put(24, col, " ", kNodeFg, kNodeBg);
  return col;
}

void BeginBottomRows() {
  console::ShowCursor(false);
  console::SetRegion(1, 25);
  const std::string blank(80, ' ');
  Put(24, 1, blank);
  Put(25, 1, blank);
}

void EndBottomRows() {
  console::SetRegion(1, 23);
  console::SetColour(15, 0);
  console::SetCursor(out.cursor_row, out.cursor_col);
  console::ShowCursor(true);
}

void DrawStatusLine(const std::string& time_text) {
  BeginBottomRows();
  out.help_shown = 0;

  int col = PutNode();
  std::string link = "(" + caller.connect_speed;
  if (caller.local_mode == 0 && caller.error_correcting != 0) link += "E";
  link += ") ";
  col = Put(24, col, link);
  col = Put(24, col, caller.user_name);

  const std::string door = fw.door_name + fw.door_version;
  // Floor division: a door name wider than the row still lands after the caller.
  const int spare = 79 - static_cast<int>(door.size());
  int door_col = spare >= 0 ? spare / 2 : -((1 - spare) / 2);
  if (col > door_col) door_col = col + 2;
  Put(24, door_col, door);

  PutMinutes(24, caller.minutes_used);
  if (IsPcboardKind()) Put(24, 74, caller.pcb_sysop_flag, kBlinkingBlack, kTextBg);
  Put(24, 75, std::string_view(caller.logon_time).substr(0, 5));

  Put(25, 1, caller.ansi_detected == -1 ? "G" : "A");
  Put(25, 3, "(" + caller.last_call_date + ")  ");
  // Nothing supplies the number in the brackets; it stays 0.
  Put(25, 15, "Sec(0)=" + std::to_string(caller.security_level));
  std::string times = "Times On=";
  times += TimesOnText(caller.times_on);
  times += "  Up:Dn=" + std::to_string(caller.uploads) + ":" + std::to_string(caller.downloads);
  Put(25, 27, times);
  Put(25, 60, "HOME=Help");
  PutMinutes(25, caller.minutes_left);
  Put(25, 75, std::string_view(time_text).substr(0, 5));

  EndBottomRows();
}

void DrawLegend() {
  BeginBottomRows();
  int col = PutNode();
  const bool pcboard = IsPcboardKind();
  for (const LegendPiece& piece : kLegend) {
    if (piece.arrow != 0) col = Put(24, col, std::string(1, piece.arrow));
    col = Put(24, col, pcboard ? piece.pcboard : piece.other);
  }
  Put(25, 1, kKeyRow);
  for (const ToggleFlag& f : kToggleFlags) Put(25, f.col, caller.*f.flag == -1 ? "Y" : "N");
  EndBottomRows();
}

}  // namespace

void ShowStatusLine() {
  // One reading serves both the accounting and the clock shown, so they agree.
  const std::string now = TimeText();
  UpdateTimeAccounting(MinuteOfText(now));
  if (caller.local_display == -1) DrawStatusLine(now);
}

void ToggleHelpLine() {
  if (out.help_shown == 0) {
    out.help_shown = 1;
    if (caller.local_display == -1) DrawLegend();
  } else {
    out.help_shown = 0;
    if (caller.local_display == -1) ShowStatusLine();
  }
}

}  // namespace kestrel
