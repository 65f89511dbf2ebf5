#include "framework/input.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "framework/exit.h"
#include "framework/link.h"
#include "framework/sysop_controls.h"
#include "framework/watchdogs.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/link/serial_kit.h"
#include "platform/system/clock.h"
#include "platform/system/errors.h"
#include "screen/display.h"
#include "screen/utilities.h"

namespace kestrel {
namespace {

constexpr char kBackspace = 8;
constexpr char kDelete = 127;  // what today's terminals send for the Backspace key
constexpr char kCarriageReturn = 13;
constexpr char kEscape = 27;
// Screen lines of one answer kept when it wraps; past them the answer stops
// wrapping and further characters are echoed at column 80.
constexpr size_t kMaxSegments = 20;

// One call of ReadLine: its arguments and what it keeps while the answer grows.
struct Answer {
  int max_len;
  int echo_fg, echo_bg, auto_return, echo;
  int first_col = 1;
  std::vector<std::string> segments;  // finished screen lines, blank at the end
  size_t segment_chars = 0;

  size_t Length() const { return out.input_line.size() + segment_chars; }
};

bool IsChar(const std::string& side, int lowest) {
  return side.size() == 1 && static_cast<uint8_t>(side[0]) >= lowest;
}
bool Is(const std::string& side, char ch) { return side.size() == 1 && side[0] == ch; }

// One cell back on the sysop's screen and the caller's, as the echo went forward.
void EraseLastEcho() {
  if (caller.local_display == -1) {
    int row = out.cursor_row, col = out.cursor_col;
    EraseLeft(row, col);
    out.cursor_row = row;
    out.cursor_col = col;
  } else if (out.cursor_col > 1) {
    --out.cursor_col;
  } else if (out.cursor_row > 1) {
    --out.cursor_row;
    out.cursor_col = 80;
  }
  if (caller.local_mode == 0) SendToCaller("\b \b");
}

void Backspace(Answer& a) {
  if (!out.input_line.empty()) {
    if (a.echo == 1) EraseLastEcho();
    out.input_line.pop_back();
    console::SetCursor(out.cursor_row, out.cursor_col);
    console::ShowCursor(true);
  }
  if (out.input_line.empty() && !a.segments.empty()) {
    // Back across a wrap: the line above becomes the answer's open end again.
    out.input_line = std::move(a.segments.back());
    a.segments.pop_back();
    a.segment_chars -= out.input_line.size();
    int start = a.segments.empty() ? a.first_col : 1;
    out.cursor_row -= 1;
    out.cursor_col = start + static_cast<int>(out.input_line.size());
    DisplayText("", {.fg = 15, .row = out.cursor_row, .col = out.cursor_col});
  }
}

// The last blank of the answer's open end among the characters on its screen
// line: those up to column 79 and the one at column 80 that every later
// character overwrote. Searching no further keeps the cost of a long answer
// without blanks linear in its length.
size_t LastBlankOnTheLine(const Answer& a) {
  const std::string& line = out.input_line;
  if (line.empty()) return std::string::npos;
  if (line.back() == ' ') return line.size() - 1;
  int row_start = a.segments.empty() ? a.first_col : 1;
  size_t cells = std::min(line.size(), static_cast<size_t>(std::max(0, 80 - row_start)));
  return cells == 0 ? std::string::npos : line.rfind(' ', cells - 1);
}

// The answer reached column 80: the words after its last blank move to the next row.
void WordWrap(Answer& a) {
  if (a.segments.size() >= kMaxSegments) return;
  size_t blank = LastBlankOnTheLine(a);
  if (blank == std::string::npos) return;
  size_t kept = blank + 1;
  std::string tail = out.input_line.substr(kept);
  a.segments.push_back(out.input_line.substr(0, kept));
  a.segment_chars += kept;
  out.cursor_col -= static_cast<int>(tail.size());
  out.literal_once = 1;
  DisplayText(std::string(tail.size(), ' '), {.fg = a.echo_fg, .bg = a.echo_bg, .new_line = 1});
  out.literal_once = 1;
  DisplayText(tail, {.fg = a.echo_fg, .bg = a.echo_bg});
  out.input_line = std::move(tail);
}

// Returns true when the character ends the input (a full hot-key answer).
bool TakeCharacter(Answer& a, const std::string& ch) {
  if (a.max_len > 0 && a.Length() == static_cast<size_t>(a.max_len) && a.auto_return == 0) {
    DisplayText("", {.fg = 15, .bell = 1});  // the bell at the caller
    return false;
  }
  if (a.echo == 1) {
    out.literal_once = 1;
    DisplayText(ch, {.fg = a.echo_fg, .bg = a.echo_bg});
  }
  out.input_line += ch;
  if (out.cursor_col >= 80) WordWrap(a);
  return a.max_len > 0 && a.Length() >= static_cast<size_t>(a.max_len) && a.auto_return == 1;
}

// The clock second of the pass's next timed duty: the status refresh at second 0
// or 30, the answer's time-out, or a watchdog's. The idle wait sleeps until then.
int32_t NextDuty(int32_t now, int32_t start, int64_t limit) {
  int32_t ahead = 30 - now % 30;
  // A time-out of a day or more never comes: elapsed time counts within a day.
  if (limit != 0 && limit < 86400) {
    int64_t left = limit + 1 - SecondsBetween(start, now);
    ahead = static_cast<int32_t>(std::min<int64_t>(ahead, std::max<int64_t>(0, left)));
  }
  ahead = std::min(ahead, SecondsToNextWatchdog(now));
  return (now + ahead) % 86400;
}

std::string Finish(Answer& a) {
  if (input.no_newline_once != 0) {
    input.no_newline_once = 0;
  } else {
    NewLines(1);
  }
  if (!a.segments.empty()) {
    std::string whole;
    for (const std::string& s : a.segments) whole += s;
    out.input_line = whole + out.input_line;
  }
  return out.input_line;
}

}  // namespace

std::string ReadLine(const ReadLineOptions& opt) {
  NumberedPoint point(9906);
  Answer a{opt.max_len, opt.echo_fg, opt.echo_bg, opt.auto_return, opt.echo};
  // A negative time-out counts as its size.
  int64_t limit = opt.timeout < 0 ? -static_cast<int64_t>(opt.timeout) : opt.timeout;

  console::ShowCursor(true);
  out.input_line.clear();
  int32_t start = ClockSeconds();
  fw.last_key_time = start;
  DisplayText(opt.prompt, {.fg = opt.prompt_fg,
                           .bg = opt.prompt_bg,
                           .row = opt.prompt_row,
                           .col = opt.prompt_col,
                           .colour_codes = 1});
  a.first_col = out.cursor_col;

  // The second last refreshed: once in each second 0 and 30, however many
  // passes that second sees, and even when the idle wait skipped every other one.
  int32_t refreshed_at = -1;
  // The clock second of the pass before; a pass that finds a second 0 or 30
  // passed since then (a wake-up that came late) refreshes as that second would have.
  int32_t last_pass = start;
  for (;;) {
    // The clock is read once a pass; every time rule of the pass uses this value.
    int32_t now = ClockSeconds();
    CheckWatchdogs(now);
    const bool half_minute_passed = now / 30 != last_pass / 30;
    last_pass = now;
    if ((now % 30 == 0 && refreshed_at != now) || half_minute_passed) {
      ShowStatusLine();
      refreshed_at = now;
      // The time ends the call at the minute change, not at the next wake-up.
      if (caller.minutes_left < 2) continue;
    }

    bool remote = caller.local_mode == 0;
    if (remote && CarrierLost()) OnCarrierLost();
    // The host's SIGHUP or SIGTERM on a local call: no caller to tell, the
    // orderly end gives the sysop's terminal back.
    if (!remote && HangupNoted()) ExitDoor("N");
    std::string c;
    bool received = false;
    if (remote) {
      int byte = ReadCallerByte();
      received = byte != 0;
      if (received) c.assign(1, static_cast<char>(byte));
      if (fw.fossil_mode == 1 && c == "*") c.clear();
    }
    std::string k = ReadLocalKey();

    if (Is(c, kBackspace) || Is(c, kDelete) || Is(k, kBackspace)) {
      Backspace(a);
    } else if (Is(c, kCarriageReturn) || Is(k, kCarriageReturn)) {
      return Finish(a);
    } else if (IsChar(c, 32) || IsChar(k, 32)) {
      // A byte above 127 from either side takes nothing in this pass.
      if (!IsChar(c, 128) && !IsChar(k, 128)) {
        fw.last_key_time = now;
        if (TakeCharacter(a, IsChar(k, 32) ? k : c)) return Finish(a);
      }
    }

    if (!k.empty()) {
      fw.last_key_time = now;
      if (const SysopKey* key = FindSysopKey(KeyCode(k))) {
        key->action();
        if (input.in_chat != 0 && out.input_line.size() == 1 && out.input_line[0] == kEscape)
          return out.input_line;
      }
    }

    if (opt.timeout != 0 && SecondsBetween(start, now) > limit) {
      out.input_line = "-1";
      return out.input_line;
    }
    // A NUL reads as nothing, but what came after it in the same read is here
    // already: the wait would hold it back until the next duty.
    if (!received && k.empty() && !CallerInputBuffered()) IdleUntil(NextDuty(now, start, limit));
  }
}

}  // namespace kestrel
