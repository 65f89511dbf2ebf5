#include "platform/system/clock.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/system/sysop_console.h"

namespace kestrel {
namespace {

constexpr int kFixedPlaces = 4;   // the IdleSource values
constexpr int kPlaces = 16;       // room for other modules' sources beside them

struct WaitState {
  IdleWatch watches[kPlaces];
  std::vector<void (*)()> before_wait;
};

WaitState& Waits() {
  static WaitState state;
  return state;
}

void PollWatches(int max_ms, const unsigned* wake);

class SystemClock : public Clock {
 public:
  ClockReading Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The calendar changes only with the second; a pass reads the clock often.
    thread_local time_t cached_second = -1;
    thread_local tm cached_local{};
    if (ts.tv_sec != cached_second) {
      localtime_r(&ts.tv_sec, &cached_local);
      cached_second = ts.tv_sec;
    }
    const tm& local = cached_local;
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
    RunBeforeWait();
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  void IdleWait(int max_ms) override {
    RunBeforeWait();
    if (max_ms <= 0) return;
    WaitOnIdleWatches(max_ms);
  }

  void PauseWait(int max_ms, unsigned wake) override {
    RunBeforeWait();
    if (max_ms <= 0) return;
    PollWatches(max_ms, &wake);
  }
};

SystemClock& System() {
  static SystemClock clock;
  return clock;
}

Clock* g_clock = nullptr;

int32_t SecondOfDay(const ClockReading& r) { return (r.hour * 60 + r.minute) * 60 + r.second; }

// Every door on a host has its refresh at second 0 and 30: on the real clock
// each process wakes at its own moment within the due second, so
// thousands of doors do not all wake at once and hold up a caller's echo. The
// duty still falls in its second. A test's clock wakes at the very start.
int SpreadMs() {
  if (g_clock != nullptr) return 0;
  static const int spread =
      static_cast<int>((static_cast<uint32_t>(getpid()) * 2654435761u) % 900u);
  return spread;
}

// What a pause asks of the watch in `place`, -1 to leave it out: the link
// only what ends the pause (a hang-up, and input when input ends it), the
// keyboard and the other sources only when a key ends it. A source left out
// keeps what it has for the pass after the pause.
int PauseEvents(int place, const IdleWatch& watch, unsigned wake) {
  if (place == static_cast<int>(IdleSource::kSignal)) return watch.events;
  if (place == static_cast<int>(IdleSource::kLink) || place == static_cast<int>(IdleSource::kLinkOut)) {
    if ((wake & (kWakeOnHangup | kWakeOnInput)) == 0) return -1;
    return (watch.events & POLLRDHUP) | ((wake & kWakeOnInput) ? (watch.events & POLLIN) : 0);
  }
  return (wake & kWakeOnKey) ? watch.events : -1;
}

// One poll() of the watches, each asked for all it watches, or for what a
// pause with `wake` asks when `wake` is given; then each is told what it saw.
void PollWatches(int max_ms, const unsigned* wake) {
  WaitState& w = Waits();
  pollfd fds[kPlaces];
  int place_of[kPlaces];
  nfds_t n = 0;
  for (int i = 0; i < kPlaces; ++i) {
    const IdleWatch& watch = w.watches[i];
    if (watch.fd < 0) continue;
    const int events = wake ? PauseEvents(i, watch, *wake) : watch.events;
    if (events < 0) continue;
    if (watch.every_ms > 0) max_ms = std::min(max_ms, watch.every_ms);
    fds[n] = {watch.fd, static_cast<short>(events), 0};
    place_of[n++] = i;
  }
  // Input, a hang-up or a signal (handlers are installed without SA_RESTART,
  // and poll() is never restarted) all end the wait early.
  if (poll(fds, n, std::max(max_ms, 0)) < 0) return;  // a signal: its handler has noted it
  for (nfds_t i = 0; i < n; ++i) {
    const IdleWatch& watch = w.watches[place_of[i]];
    // A handler may have changed the table; tell only the watch still in place.
    if (watch.fd == fds[i].fd && watch.ready) watch.ready(fds[i].revents);
  }
}

}  // namespace

Clock& TheClock() { return g_clock ? *g_clock : System(); }

void UseClock(Clock* clock) { g_clock = clock; }

void SetIdleSource(IdleSource which, int fd) {
  IdleWatch watch;
  watch.fd = fd < 0 ? -1 : fd;
  watch.events = POLLIN;
  SetIdleWatch(which, watch);
}

void SetIdleWatch(IdleSource which, const IdleWatch& watch) {
  IdleWatch& place = Waits().watches[static_cast<int>(which)];
  place = watch;
  if (place.fd < 0) place = IdleWatch{};
}

int IdleSourceFd(IdleSource which) { return Waits().watches[static_cast<int>(which)].fd; }

int AddIdleWatch(const IdleWatch& watch) {
  if (watch.fd < 0) return -1;
  for (int i = kFixedPlaces; i < kPlaces; ++i) {
    if (Waits().watches[i].fd >= 0) continue;
    Waits().watches[i] = watch;
    return i;
  }
  return -1;
}

void WaitOnIdleWatches(int max_ms) { PollWatches(max_ms, nullptr); }

void RemoveIdleWatch(int handle) {
  if (handle >= kFixedPlaces && handle < kPlaces) Waits().watches[handle] = IdleWatch{};
}

void BeforeEveryWait(void (*duty)()) {
  auto& duties = Waits().before_wait;
  if (std::find(duties.begin(), duties.end(), duty) == duties.end()) duties.push_back(duty);
}

void RunBeforeWait() {
  // The caller's output leaves first, then whatever was drawn reaches the
  // sysop's screen (and a viewer's) before the door sleeps.
  for (void (*duty)() : Waits().before_wait) duty();
  DrawConsole();
}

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

// The PC timer ran at 1193182 / 65536 = 18.2065 ticks a second.
constexpr int64_t kTicksPer1e7Ms = 182065;

int64_t TickCount() { return TheClock().MonotonicMs() * kTicksPer1e7Ms / 10000000; }

void PauseUntilTick(int64_t tick, unsigned wake, bool (*ended)()) {
  // The first millisecond at which the counter shows `tick`.
  PauseUntilMs((tick * 10000000 + kTicksPer1e7Ms - 1) / kTicksPer1e7Ms, wake, ended);
}

void PauseUntilMs(int64_t due_ms, unsigned wake, bool (*ended)()) {
  Clock& clock = TheClock();
  for (;;) {
    if (ended != nullptr && ended()) return;
    const int64_t left = due_ms - clock.MonotonicMs();
    if (left <= 0) return;
    clock.PauseWait(static_cast<int>(std::min<int64_t>(left, 86400000)), wake);
  }
}

void IdleUntil(int32_t due) {
  Clock& clock = TheClock();
  ClockReading r = clock.Now();
  int32_t ahead = due - SecondOfDay(r);
  if (ahead < 0) ahead += 86400;
  // Due now, or already past (a pass that ran long): no wait, the pass runs at once.
  if (ahead == 0 || ahead > 43200) return;
  clock.IdleWait(ahead * 1000 - r.millisecond + SpreadMs());
}

}  // namespace kestrel
