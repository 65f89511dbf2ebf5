#pragma once
// The clock: time of day, date, the PC tick counter, pauses and the idle wait.
// One Clock is in use at a time; the system clock unless a test installs its own
// (a clock moved by hand), so nothing above this layer reads the real time.
//
// State owned here: the clock in use, the descriptors the idle wait watches
// (each with the handler told what the wait saw on it) and the duties that run
// before any wait or pause (the caller's gathered output, the sysop's screen).
#include <cstdint>
#include <string>

namespace kestrel {

struct ClockReading {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int millisecond = 0;
};

// What ends a pause before its moment, beside a signal: a hang-up on the caller
// link, the caller's input, a local key (the console's, or a viewer's).
enum PauseWake : unsigned { kWakeOnHangup = 1, kWakeOnInput = 2, kWakeOnKey = 4 };

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading Now() = 0;          // local wall-clock time
  virtual int64_t MonotonicMs() = 0;       // never goes back; the tick counter's source
  // A pause that costs no processor time. Runs RunBeforeWait() first.
  virtual void Sleep(int ms) = 0;
  // Runs RunBeforeWait(), then one poll() on every watched descriptor until one
  // is ready or hangs up, a signal comes, or max_ms pass; then tells each
  // watch's handler what was seen on it.
  virtual void IdleWait(int max_ms) = 0;
  // One wait of a pause: RunBeforeWait(), then one poll() for at most max_ms on
  // only what `wake` names (and the hang-up signal), so nothing a pause leaves
  // for later (a key, the caller's bytes) wakes it again and again.
  virtual void PauseWait(int max_ms, unsigned wake) = 0;
};

Clock& TheClock();
void UseClock(Clock* clock);  // nullptr goes back to the system clock

// What the idle wait watches on one descriptor. `ready` (may be null) is told
// after every wait that polled what was seen (0: nothing), hang-ups included; `every_ms` above 0 caps each wait, for a
// source that must be looked at now and then (a line that gives no hang-up event).
struct IdleWatch {
  int fd = -1;
  short events = 0;
  void (*ready)(short revents) = nullptr;
  int every_ms = 0;
};

// The fixed places of the wait. Further sources (a viewer socket, say) take a
// place with AddIdleWatch and give it back with RemoveIdleWatch.
enum class IdleSource { kLink = 0, kLinkOut = 1, kKeyboard = 2, kSignal = 3 };
void SetIdleSource(IdleSource which, int fd);  // POLLIN, no handler; -1 removes it
void SetIdleWatch(IdleSource which, const IdleWatch& watch);  // fd -1 removes it
int IdleSourceFd(IdleSource which);
int AddIdleWatch(const IdleWatch& watch);  // a handle, -1 when the table is full
void RemoveIdleWatch(int handle);
// One poll() of every watch for at most `max_ms` (0: a look, no wait), each told
// what it saw: the system clock's idle wait after its before-wait duties.
void WaitOnIdleWatches(int max_ms);

// A duty for the moment before every wait and pause (once each; no removal).
void BeforeEveryWait(void (*duty)());
// Runs the duties, then draws the console. A duty may wait: the caller's
// gathered output is written, at most until the caller wait limit.
void RunBeforeWait();

std::string TimeText();  // "hh:mm:ss"
std::string HourMinuteText();  // "hh:mm", the first five of TimeText
std::string DateText();  // "mm-dd-yyyy"
// The PC's tick counter, about 18.2 ticks a second, from the monotonic clock.
int64_t TickCount();
// Pauses until TickCount() reaches `tick`: one wait to the very moment, not a
// sleep per tick. Only a source `wake` names ends a wait early; `ended` (may be
// null), asked before every wait, then ends the pause when it says so.
void PauseUntilTick(int64_t tick, unsigned wake = 0, bool (*ended)() = nullptr);
// The same to a moment of the monotonic clock (ms).
void PauseUntilMs(int64_t due_ms, unsigned wake = 0, bool (*ended)() = nullptr);

// Waits at the end of an input pass that found nothing: until input, a hang-up
// or a signal, or until the clock reaches second `due` of the day (seconds since
// midnight), the pass's next timed duty. A `due` at or before now (within half a
// day back) does not wait.
void IdleUntil(int32_t due);

}  // namespace kestrel
