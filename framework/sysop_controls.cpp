#include "framework/sysop_controls.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "dropfiles/caller_record.h"
#include "framework/continue_prompt.h"
#include "framework/exit.h"
#include "framework/input.h"
#include "framework/link.h"
#include "platform/attach/programs.h"
#include "platform/console/console.h"
#include "platform/system/clock.h"
#include "screen/display.h"
#include "screen/utilities.h"

namespace kestrel {
namespace {

constexpr char kEscape = 27;

// The adjustments have no limit of their own, but a 16-bit count that wrapped
// would turn minutes given into minutes taken; they stop at the end of the range.
template <typename T>
T Adjusted(T value, int64_t by) {
  int64_t v = static_cast<int64_t>(value) + by;
  return static_cast<T>(std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

int16_t Flipped(int16_t flag) { return flag == -1 ? 0 : -1; }

bool PcboardKind() {
  return caller.drop_file_kind == kPcboardSys || caller.drop_file_kind == kUsersSys;
}

int MinuteNow() {
  ClockReading r = TheClock().Now();
  return r.hour * 60 + r.minute;
}

void AddTime() {
  caller.time_adjust = Adjusted(caller.time_adjust, -5);
  ShowStatusLine();
}
void TakeTime() {
  caller.time_adjust = Adjusted(caller.time_adjust, 5);
  ShowStatusLine();
}
// The PCBoard user file keeps the level in one byte: on those calls the keys
// stop at 0 and 255, so the write-back never meets a level it cannot hold.
constexpr int kPcboardTopLevel = 255;

void RaiseLevel() {
  if (!PcboardKind() || caller.security_level < kPcboardTopLevel)
    caller.security_level = Adjusted(caller.security_level, 1);
  ShowStatusLine();
}
void LowerLevel() {
  if (!PcboardKind() || caller.security_level > 0)
    caller.security_level = Adjusted(caller.security_level, -1);
  ShowStatusLine();
}

// The legend is drawn afresh so that it shows the flag just changed.
void ShowLegendAgain() {
  out.help_shown = 0;
  ToggleHelpLine();
}
void FlipPrinter() {
  caller.printer_on = Flipped(caller.printer_on);
  ShowLegendAgain();
}
void FlipPageBell() {
  caller.page_bell = Flipped(caller.page_bell);
  ShowLegendAgain();
}
void FlipCallerAlarm() {
  caller.caller_alarm = Flipped(caller.caller_alarm);
  ShowLegendAgain();
}

// Only the PCBoard files carry the sysop's next-caller flag back to the board.
void FlipPcbFlag(char letter) {
  const bool set = caller.pcb_sysop_flag.size() == 1 && caller.pcb_sysop_flag[0] == letter;
  if (PcboardKind()) caller.pcb_sysop_flag.assign(1, set ? ' ' : letter);
  if (caller.local_display == -1) ShowStatusLine();
}
void FlipPcbDos() { FlipPcbFlag('X'); }
void FlipPcbNext() { FlipPcbFlag('N'); }

void ThrowCallerOut() { ExitDoor("Y"); }

void StartChat() {
  if (input.in_chat == 0) ChatMode();
}

// The sysop's Esc ends the chat line that is waiting; outside a chat it does nothing.
void EndChat() {
  if (input.in_chat != 0) out.input_line.assign(1, kEscape);
}

const SysopKey kSysopKeys[] = {
    {0x4800, AddTime},         {0x5000, TakeTime},     {0x4D00, RaiseLevel},
    {0x4B00, LowerLevel},      {0x4700, ToggleHelpLine}, {0x3D00, FlipPrinter},
    {0x3E00, FlipPageBell},    {0x3F00, DosShell},     {0x4100, FlipCallerAlarm},
    {0x4200, ThrowCallerOut},  {0x4300, ToggleLocalDisplay}, {0x4400, StartChat},
    {kEscape, EndChat},        {0x2D00, FlipPcbDos},   {0x3100, FlipPcbNext},
};

// What a chat or a shell puts back when it ends.
struct Interrupted {
  ScreenImage image{};
  int cursor_row = 1, cursor_col = 1;
  std::string input_line;
};

Interrupted Remember() {
  Interrupted saved;
  CopyScreen(saved.image.data(), 0, 1);
  saved.cursor_row = out.cursor_row;
  saved.cursor_col = out.cursor_col;
  saved.input_line = out.input_line;
  return saved;
}

// The continue prompt, the old screen for the caller, and the interrupted answer.
void GiveBack(const Interrupted& saved) {
  PressEnter();
  RepaintScreen(saved.image);
  out.cursor_row = saved.cursor_row;
  out.cursor_col = saved.cursor_col;
  DisplayText("", {.fg = 15, .row = out.cursor_row, .col = out.cursor_col});
  out.input_line = saved.input_line;
}

void BlankLocalScreen() {
  console::SetColour(7, 0);
  console::SetRegion(1, 25);
  console::ClearAll();
}

void ShowRun(const std::string& run, int fg, int bg, int blink, int new_line) {
  DisplayText(run, {.fg = fg, .bg = bg, .blink = blink, .new_line = new_line});
}

}  // namespace

const SysopKey* FindSysopKey(uint16_t code) {
  for (const SysopKey& key : kSysopKeys)
    if (key.code == code) return &key;
  return nullptr;
}

void ToggleLocalDisplay() {
  if (caller.local_display == 0) {
    caller.local_display = -1;
    console::SetRegion(1, 25);
    console::PutText(24, 1, std::string(80, ' '), 0, 7);
    console::PutText(25, 1, std::string(80, ' '), 0, 7);
    console::SetColour(7, 0);
    console::SetRegion(1, 23);
    console::SetCursor(1, 1);
    console::ShowCursor(true);
    ShowStatusLine();
  } else {
    caller.local_display = 0;
    console::SetRegion(1, 25);
    console::SetColour(7, 0);
    console::SetCursor(1, 1);
    console::ShowCursor(false);
    console::ClearAll();
  }
}

void ChatMode() {
  int16_t display_before = caller.local_display;
  caller.local_display = -1;  // the sysop must see the chat
  Interrupted saved = Remember();
  ClearScreen(0);
  DisplayText("Sysop CHAT active at " + HourMinuteText(), {.fg = 15, .new_line = 1});
  int start_minute = MinuteNow();
  input.in_chat = 1;
  out.cursor_row = 3;
  out.cursor_col = 1;
  console::SetCursor(3, 1);

  const std::string escape(1, kEscape);
  while (out.input_line != escape) {
    ReadLine({.echo_fg = 10, .auto_return = 1, .prompt_fg = 11});
    console::SetCursor(out.cursor_row, out.cursor_col);
  }

  out.input_line.clear();
  NewLines(2);
  DisplayText("Sysop CHAT ended at " + HourMinuteText(), {.fg = 15, .new_line = 1});
  // Counted by the clock's minute changes, across midnight too.
  int minutes = MinuteNow() - start_minute;
  if (minutes < 0) minutes += 1440;
  caller.time_adjust = Adjusted(caller.time_adjust, -minutes);
  ShowStatusLine();

  input.in_chat = 0;
  caller.local_display = display_before;
  if (caller.local_display == 0) BlankLocalScreen();
  GiveBack(saved);
}

void DosShell() {
  Interrupted saved = Remember();
  NewLines(1);
  DisplayText("Sysop has exited to DOS ...", {.fg = 12, .new_line = 1});
  NewLines(1);
  console::SetRegion(1, 25);
  console::ClearAll();

  RunInteractiveShell();

  console::ClearAll();
  fw.last_key_time = ClockSeconds();  // the keyboard time-out starts afresh
  ClearScreen(0);
  NewLines(2);
  DisplayText("I'm back. Thanks for waiting!", {.fg = 11, .new_line = 1, .centre = 1});
  GiveBack(saved);
}

void RepaintScreen(const ScreenImage& image) {
  ClearScreen(0);
  auto colours_of = [&](int cell, int& fg, int& bg, int& blink) {
    int attr = image[static_cast<size_t>(cell)] >> 8;
    fg = attr & 15;
    bg = (attr >> 4) & 7;
    blink = (attr >> 7) & 1;
  };
  int fg, bg, blink;
  colours_of(0, fg, bg, blink);
  for (int row = 1; row <= 23; ++row) {
    std::string run;
    for (int col = 1; col <= 80; ++col) {
      int cell = (row - 1) * 80 + (col - 1);
      char ch = static_cast<char>(image[static_cast<size_t>(cell)] & 0xFF);
      int cfg, cbg, cblink;
      colours_of(cell, cfg, cbg, cblink);
      if (cfg == fg && cbg == bg && cblink == blink) {
        run.push_back(ch);
        continue;
      }
      ShowRun(run, fg, bg, blink, 0);
      ShowRun(std::string(1, ch), cfg, cbg, cblink, 0);
      run.clear();
      fg = cfg;
      bg = cbg;
      blink = cblink;
    }
    ShowRun(run, fg, bg, blink, row <= 22 ? 1 : 0);
  }
}

}  // namespace kestrel
