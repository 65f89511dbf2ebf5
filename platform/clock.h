#pragma once
// The clock: time of day, date, the PC tick counter, pauses and the idle wait.
// One Clock is in use at a time; the system clock unless a test installs its own
// (a clock moved by hand), so nothing above this layer reads the real time.
#include <cstdint>
#include <string>

namespace kestrel {

struct ClockReading {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading Now() = 0;          // local wall-clock time
  virtual int64_t MonotonicMs() = 0;       // never goes back; the tick counter's source
  virtual void Sleep(int ms) = 0;          // a pause that costs no processor time
  // Waits until input arrives on an idle source, a source hangs up, or max_ms pass.
  virtual void IdleWait(int max_ms) = 0;
};

Clock& TheClock();
void UseClock(Clock* clock);  // nullptr goes back to the system clock

// The descriptors the idle wait watches: the caller link, the local keyboard,
// and the shared console's sockets (one epoll descriptor over them).
enum class IdleSource { kLink = 0, kKeyboard = 1, kConsoleShare = 2 };
void SetIdleSource(IdleSource which, int fd);  // -1 removes it
int IdleSourceFd(IdleSource which);

std::string TimeText();  // "hh:mm:ss"
std::string HourMinuteText();  // "hh:mm", the first five of TimeText
std::string DateText();  // "mm-dd-yyyy"
// The PC's tick counter, about 18.2 ticks a second, from the monotonic clock.
int64_t TickCount();

// Waits at the end of an input pass that found nothing: until input, a hang-up,
// the next whole second of the clock, or 100 ms, whichever comes first.
void IdleUntilNextEvent();

}  // namespace kestrel
