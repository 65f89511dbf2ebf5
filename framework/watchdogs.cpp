#include "framework/watchdogs.h"

#include <algorithm>
#include <string>

#include "dropfiles/caller_record.h"
#include "framework/exit.h"
#include "framework/link.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "platform/system/errors.h"
#include "screen/display.h"
#include "screen/utilities.h"

namespace kestrel {
namespace {

constexpr int kShortestKeyboardTimeout = 60;
constexpr int kFallbackKeyboardTimeout = 300;

// Idle spans (seconds, both ends included) in which a quiet link is re-opened.
struct IdleWindow {
  int32_t from, to;
};
constexpr IdleWindow kReopenWindows[] = {{50, 55}, {110, 115}};
constexpr int kReopenPauseSeconds = 2;

// The clock second of the pass that last re-opened the link. A window's passes
// follow each other without a wait, but not twice in one second: a re-open that
// took no time must not make the input loop spin through the window.
int32_t g_reopened_in = -1;

bool InReopenWindow(int32_t idle) {
  for (const IdleWindow& w : kReopenWindows)
    if (idle >= w.from && idle <= w.to) return true;
  return false;
}

// "4.0" for 240 seconds, "1.50" for 90: minutes, then the seconds as hundredths.
std::string TimeoutText(int seconds) {
  return "Keyboard timeout after " + std::to_string(seconds / 60) + "." +
         std::to_string(seconds % 60 * 100 / 60) + " minutes . . .";
}

int KeyboardTimeout() {
  return fw.keyboard_timeout < kShortestKeyboardTimeout ? kFallbackKeyboardTimeout : fw.keyboard_timeout;
}

// Since the caller's last key; a call with no key yet counts from now.
int32_t SecondsSinceTheLastKey(int32_t now) {
  return SecondsBetween(fw.last_key_time < 1 ? now : fw.last_key_time, now);
}

// A caller who takes no output is timed out as a silent one would be: by the
// keyboard time-out when that is due, otherwise by the time limit.
void OnCallerStoppedReading() {
  const int32_t now = ClockSeconds();
  ShowStatusLine();  // the minutes left as of now, for the write-back
  if (SecondsSinceTheLastKey(now) > KeyboardTimeout()) EndOnKeyboardTimeout();
  EndOnTimeExpired();
}

int64_t MsTheCallerMayStillWait() {
  const int32_t now = ClockSeconds();
  return static_cast<int64_t>(SecondsUntilTheCallEnds(now)) * 1000;
}

}  // namespace

void EndOnKeyboardTimeout() {
  fw.keyboard_timeout = static_cast<int16_t>(KeyboardTimeout());
  NewLines(2);
  DisplayText(TimeoutText(fw.keyboard_timeout), {.fg = 12, .bell = 1, .new_line = 1, .centre = 1});
  WaitSeconds(3);
  ExitDoor("Y");
}

void EndOnTimeExpired() {
  NewLines(1);
  DisplayText("Sorry, but your time has expired!", {.fg = 12, .bell = 1, .new_line = 1, .centre = 1});
  ExitDoor("Y");
}

int32_t SecondsUntilTimeExpires(int32_t now) {
  // The minutes left fall below 2 at the door's minute entry - adjust - 1.
  int64_t minute = now / 60;
  if (minute < caller.door_start_minute) minute += 1440;
  const int64_t expires_at =
      (static_cast<int64_t>(caller.door_start_minute) + caller.time_left_entry - caller.time_adjust - 1) * 60;
  const int64_t ahead = expires_at - (minute * 60 + now % 60);
  return static_cast<int32_t>(std::clamp<int64_t>(ahead, 0, 86400));
}

int32_t SecondsUntilTheCallEnds(int32_t now) {
  int32_t keyboard = std::max<int32_t>(0, KeyboardTimeout() + 1 - SecondsSinceTheLastKey(now));
  return std::min(keyboard, SecondsUntilTimeExpires(now));
}

int64_t DriverTimeLimitSeconds() {
  return static_cast<int64_t>(std::max<int16_t>(caller.minutes_left, 0)) * 60 + KeyboardTimeout();
}

void WatchTheCallersWaits() { SetCallerWaitLimit(&MsTheCallerMayStillWait, &OnCallerStoppedReading); }

void CheckWatchdogs() { CheckWatchdogs(ClockSeconds()); }

void CheckWatchdogs(int32_t now) {
  NumberedPoint point(9908);
  if (fw.last_key_time < 1) fw.last_key_time = now;
  int32_t idle = SecondsBetween(fw.last_key_time, now);
  if (fw.keyboard_timeout < kShortestKeyboardTimeout) fw.keyboard_timeout = kFallbackKeyboardTimeout;

  if (idle > fw.keyboard_timeout) EndOnKeyboardTimeout();
  if (caller.minutes_left < 2) EndOnTimeExpired();
  console::SetCursor(out.cursor_row, out.cursor_col);
  if (caller.local_mode == 0 && InReopenWindow(idle)) {
    g_reopened_in = now;
    ReopenLink();
  }
}

int32_t SecondsToNextWatchdog(int32_t now) {
  int32_t idle = SecondsSinceTheLastKey(now);
  int timeout = KeyboardTimeout();
  // The first pass with more idle seconds than the time-out ends the call.
  int32_t ahead = std::max<int32_t>(0, timeout + 1 - idle);
  if (caller.local_mode == 0) {
    for (const IdleWindow& w : kReopenWindows) {
      if (idle > w.to) continue;
      int32_t to_window = idle >= w.from ? (g_reopened_in == now ? 1 : 0) : w.from - idle;
      ahead = std::min(ahead, to_window);
    }
  }
  return ahead;
}

void ReopenLink() {
  // Nothing is closed and no mode touched: a close would put a terminal link in
  // its cooked modes for the pause (keys echoed twice, Ctrl-C a signal) and a
  // hang-up meanwhile would find no link. The link's settings are applied again
  // and the carrier tested; a link failing either has lost its caller.
  DisarmCarrierTrap();
  LinkPause(kReopenPauseSeconds, true);  // a key typed now waits for this pass to take it
  bool kept = ReapplyLink();
  if (!kept || CarrierLost()) OnCarrierLost();
  ArmCarrierTrap(&OnCarrierLost);
}

void OnCarrierLost() {
  NumberedPoint point(9901);
  // The clearing below still sends to the dead link; that must not start a second end.
  DisarmCarrierTrap();
  if (caller.local_display == -1) {
    ClearScreen(0);
    console::SetCursor(10, 20);
    console::SetColour(12, 0);
    console::Teletype("Carrier lost ...");
    console::SetColour(11, 0);
    console::Teletype(" Loading " + fw.board_name);
    console::Teletype("\r\n");
  }
  ExitDoor("N");
}

}  // namespace kestrel
