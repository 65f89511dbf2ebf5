#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/console.h"

namespace kestrel {
namespace {

class SystemClock : public Clock {
 public:
  ClockReading Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    ClockReading r;
    r.year = local.tm_year + 1900;
    r.month = local.tm_mon + 1;
    r.day = local.tm_mday;
    r.hour = local.tm_hour;
    r.minute = local.tm_min;
    // A leap second shows as the last second of its minute.
    r.second = std::min(local.tm_sec, 59);
    r.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return r;
  }

  int64_t MonotonicMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  void Sleep(int ms) override {
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  void IdleWait(int max_ms) override {
    if (max_ms <= 0) return;
    pollfd fds[3];
    nfds_t n = 0;
    for (int fd : sources) {
      if (fd < 0) continue;
      fds[n].fd = fd;
      fds[n].events = POLLIN;
      fds[n].revents = 0;
      ++n;
    }
    // Input, a hang-up (POLLHUP, POLLERR) or a signal all end the wait early;
    // the input loop looks at what happened on its next pass.
    poll(fds, n, max_ms);
  }

  int sources[3] = {-1, -1, -1};
};

SystemClock& System() {
  static SystemClock clock;
  return clock;
}

Clock* g_clock = nullptr;

}  // namespace

Clock& TheClock() { return g_clock ? *g_clock : System(); }

void UseClock(Clock* clock) { g_clock = clock; }

void SetIdleSource(IdleSource which, int fd) {
  System().sources[static_cast<int>(which)] = fd < 0 ? -1 : fd;
}

int IdleSourceFd(IdleSource which) { return System().sources[static_cast<int>(which)]; }

std::string TimeText() {
  ClockReading r = TheClock().Now();
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", r.hour, r.minute, r.second);
  return text;
}

std::string HourMinuteText() { return TimeText().substr(0, 5); }

std::string DateText() {
  ClockReading r = TheClock().Now();
  char text[48];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", r.month, r.day, r.year);
  return text;
}

int64_t TickCount() {
  // The PC timer ran at 1193182 / 65536 = 18.2065 ticks a second.
  return TheClock().MonotonicMs() * 182065 / 10000000;
}

void IdleUntilNextEvent() {
  // Whatever the pass drew reaches the sysop's screen before the door sleeps.
  console::Flush();
  Clock& clock = TheClock();
  int to_next_second = 1000 - clock.Now().millisecond;
  clock.IdleWait(std::clamp(to_next_second, 1, 100));
}

}  // namespace kestrel
