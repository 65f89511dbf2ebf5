#pragma once
// The watchdogs: keyboard time-out, time limit, the idle link re-open, carrier loss.
// State: none of their own; they read and settle `fw.keyboard_timeout` and
// `fw.last_key_time`, and read `caller.minutes_left` as the status line last computed it.
#include <cstdint>

namespace kestrel {

// Once per input pass: ends the call on a keyboard time-out or expired time,
// otherwise re-opens an idle remote link in its two windows.
void CheckWatchdogs();
// The same with the clock value the input pass has already read.
void CheckWatchdogs(int32_t now);
// Seconds from `now` until a pass next has a watchdog duty (the keyboard
// time-out, a re-open window); 0 inside a window.
int32_t SecondsToNextWatchdog(int32_t now);
// Closes the link, waits 2 seconds and opens it again; a lost carrier ends the call.
void ReopenLink();
// Ends the call after the caller hung up: local notice, exit without goodbye.
[[noreturn]] void OnCarrierLost();

// The two time-outs' ends: the text with the bell, then the exit with the goodbye
// (the keyboard's after a 3-second pause).
[[noreturn]] void EndOnKeyboardTimeout();
[[noreturn]] void EndOnTimeExpired();
// Seconds from `now` until the minutes left fall below 2 (0 when they have).
int32_t SecondsUntilTimeExpires(int32_t now);
// Seconds from `now` until a watchdog would end a call that waits for the
// caller: the keyboard time-out from the last key, or the time running out.
int32_t SecondsUntilTheCallEnds(int32_t now);
// How long a protocol driver may run: the minutes left plus the keyboard time-out.
int64_t DriverTimeLimitSeconds();
// Gives the serial kit the caller wait limit: output the caller does not take
// waits no longer than SecondsUntilTheCallEnds, then the matching time-out ends the call.
void WatchTheCallersWaits();

}  // namespace kestrel
