#include "framework/link.h"

#include <unistd.h>

#include <string>

#include "dropfiles/caller_record.h"
#include "framework/exit.h"
#include "platform/console/console.h"
#include "platform/link/link_driver.h"
#include "platform/link/link_value.h"
#include "platform/system/clock.h"
#include "platform/system/diagnostics.h"
#include "platform/system/errors.h"
#include "screen/display.h"
#include "screen/utilities.h"

namespace kestrel {
namespace {

constexpr int kProbeAttempts = 2;
constexpr int kProbeWaitSeconds = 2;
// Longer than any cursor-position report ("ESC[25;80R").
constexpr size_t kReportTail = 32;
constexpr int kProbeBatch = 4096;  // bytes taken before the clock is looked at again

// A FOSSIL link without a driver behind it cannot carry the call.
[[noreturn]] void FossilMissing() {
  Diagnose("/FD: the standard streams are no caller's link (closed, or the console's own terminal)");
  ClearScreen(0);
  DisplayText("Fossil driver not initialized!",
              {.fg = 12, .blink = 1, .row = 10, .col = 1, .new_line = 1, .centre = 1});
  WaitSeconds(5);
  ExitDoor("Y");
}

// ESC [ digits ; digits R somewhere in what the caller sent: a whole
// cursor-position report, so the terminal has answered.
bool HoldsCursorReport(std::string_view bytes) {
  for (size_t at = bytes.find('\x1b'); at != std::string_view::npos; at = bytes.find('\x1b', at + 1)) {
    size_t i = at + 1;
    if (i >= bytes.size() || bytes[i] != '[') continue;
    ++i;
    bool whole = true;
    for (char separator : {';', 'R'}) {
      size_t digits = i;
      while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i;
      if (i == digits || i >= bytes.size() || bytes[i] != separator) {
        whole = false;
        break;
      }
      ++i;
    }
    if (whole) return true;
  }
  return false;
}

bool PauseEndsOnHangup() { return CarrierLost(); }
bool PauseEndsOnInput() { return CarrierLost() || CallerByteWaiting(); }

}  // namespace

bool StderrMayBeTheCallers() {
  if (console::Named() || !isatty(STDERR_FILENO)) return false;
  return SameOpenFile(STDERR_FILENO, STDIN_FILENO) || SameOpenFile(STDERR_FILENO, STDOUT_FILENO);
}

void OpenLink() {
  bool opened = KitOpen(caller.com_port, fw.fossil_mode, fw.irq_line, fw.fossil_status);
  if (fw.fossil_mode == 1 && fw.fossil_status != kFossilSignature) FossilMissing();
  if (!opened) {
    // A link that never opened carries no caller: a terminal on standard error
    // is where the sysop looks, unless it is what the link would have used.
    SetStderrIsCallerLink(StderrWouldBeLink(caller.com_port, fw.fossil_mode == 1));
    RaiseErrorBecause(kDeviceUnavailable, LinkOpenFailure());
  }
  // A sysop trying the door by hand sees which device it now waits on.
  if (isatty(STDIN_FILENO))
    if (const std::string notice = DefaultDeviceNotice(caller.com_port); !notice.empty()) DiagnoseAtTerminal(notice);
}

void LinkPause(int seconds, bool until_input) {
  PauseUntilTick(TickCount() + 18LL * seconds, kWakeOnHangup | (until_input ? kWakeOnInput : 0u),
                 until_input ? &PauseEndsOnInput : &PauseEndsOnHangup);
}

void DetectAnsi() {
  NumberedPoint point(9903);
  if (caller.local_mode == 1) {
    caller.ansi_detected = -1;
    return;
  }
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    // A late report to the previous query must not count for this one.
    PurgeCallerInput();
    SendToCaller("\x1b[6n");
    // The wait ends as soon as a whole report is in; what came is then judged
    // as after the full wait, so only the waiting is saved.
    const int64_t due = TickCount() + 18LL * kProbeWaitSeconds;
    std::string tail;  // the last bytes only: a caller flooding the probe costs no memory
    bool bracket = false, answered = false;
    for (;;) {
      for (int n = 0; n < kProbeBatch && !answered && CallerByteWaiting(); ++n) {
        const char byte = static_cast<char>(ReadCallerByte());
        bracket = bracket || byte == '[';
        tail += byte;
        answered = byte == 'R' && HoldsCursorReport(tail);
        if (tail.size() > 2 * kReportTail) tail.erase(0, tail.size() - kReportTail);
      }
      if (answered || CarrierLost() || TickCount() >= due) break;
      PauseUntilTick(due, kWakeOnHangup | kWakeOnInput, &PauseEndsOnInput);
    }
    if (bracket) {
      caller.ansi_detected = -1;
      PurgeCallerInput();  // the rest of the cursor-position report
      return;
    }
  }
}

int32_t ClockSeconds() {
  ClockReading r = TheClock().Now();
  return r.hour * 3600 + r.minute * 60 + r.second;
}

int32_t SecondsBetween(int32_t from, int32_t now) {
  int32_t span = now - from;
  // From 86390 to 5 gives -86385, corrected to 15; spans of a day or more cannot be told apart.
  return span < 0 ? span + 86400 : span;
}

int32_t ElapsedSeconds(int32_t from) { return SecondsBetween(from, ClockSeconds()); }

uint16_t KeyCode(std::string_view key) {
  // The unsigned cast keeps bytes above 127 positive; a missing byte counts as 0, so ESC alone
  // gives 27.
  unsigned first = key.size() > 0 ? static_cast<uint8_t>(key[0]) : 0;
  unsigned second = key.size() > 1 ? static_cast<uint8_t>(key[1]) : 0;
  return static_cast<uint16_t>(first + 256 * second);
}

}  // namespace kestrel
