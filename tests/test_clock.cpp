#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/system/clock.h"
#include "platform/system/system.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

class ClockTest : public testing::KestrelTest {};

TEST_F(ClockTest, TimeAndDateTextComeFromTheClockInUse) {
  clock.SetDate(2026, 1, 2);
  clock.SetTime(9, 5, 3, 999);
  EXPECT_EQ(TimeText(), "09:05:03");
  EXPECT_EQ(DateText(), "01-02-2026");
  clock.SetTime(23, 59, 59, 500);
  clock.Advance(500);
  EXPECT_EQ(TimeText(), "00:00:00");
  EXPECT_EQ(DateText(), "01-03-2026");
}

TEST_F(ClockTest, TickCountRunsAtThePcTimerRate) {
  int64_t start = TickCount();
  clock.Advance(1000);
  EXPECT_EQ(TickCount() - start, 18);
  clock.Advance(59000);
  EXPECT_EQ(TickCount() - start, 1092);  // 60 s at 18.2065 ticks a second
  clock.Advance(3600000 - 60000);
  EXPECT_EQ(TickCount() - start, 65543);
}

TEST_F(ClockTest, IdleUntilSleepsToTheStartOfTheDueSecond) {
  std::vector<int> waits;
  clock.on_idle = [&](int max_ms) { waits.push_back(max_ms); };
  struct Case {
    int second, ms;  // the clock now, within 23:59:xx
    int32_t due;     // seconds since midnight
    int want;        // -1: no wait at all
  } cases[] = {
      {0, 0, 86341, 1000},      // next second, from its very start
      {0, 250, 86341, 750},
      {0, 999, 86370, 29001},   // the next refresh, 29 s and a millisecond on
      {59, 500, 5, 5500},       // across midnight
      {0, 400, 86340, -1},      // due now
      {1, 0, 86340, -1},        // already past: the pass runs at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.due);
    waits.clear();
    clock.SetTime(23, 59, c.second, c.ms);
    IdleUntil(c.due);
    if (c.want < 0) {
      EXPECT_TRUE(waits.empty());
    } else {
      ASSERT_EQ(waits.size(), 1u);
      EXPECT_EQ(waits[0], c.want);
    }
  }
}

// The real clock, with no test clock installed.
class SystemClockTest : public testing::KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    UseClock(nullptr);
    ASSERT_EQ(pipe(fds_), 0);
  }
  void TearDown() override {
    SetIdleSource(IdleSource::kLink, -1);
    SetIdleSource(IdleSource::kKeyboard, -1);
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
    KestrelTest::TearDown();
  }
  int fds_[2] = {-1, -1};
};

TEST_F(SystemClockTest, ReadsLocalTime) {
  time_t before = time(nullptr);
  ClockReading r = TheClock().Now();
  tm local{};
  localtime_r(&before, &local);
  EXPECT_EQ(r.year, local.tm_year + 1900);
  EXPECT_EQ(r.month, local.tm_mon + 1);
  EXPECT_GE(r.millisecond, 0);
  EXPECT_LT(r.millisecond, 1000);
  int now_s = (r.hour * 60 + r.minute) * 60 + r.second;
  int then_s = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
  EXPECT_LE((now_s - then_s + 86400) % 86400, 2);
}

TEST_F(SystemClockTest, SleepAndIdleWaitLetTimePass) {
  Clock& c = TheClock();
  int64_t start = c.MonotonicMs();
  c.Sleep(30);
  EXPECT_GE(c.MonotonicMs() - start, 30);
  start = c.MonotonicMs();
  c.IdleWait(30);  // no idle sources: just the time
  EXPECT_GE(c.MonotonicMs() - start, 30);
}

TEST_F(SystemClockTest, IdleWaitWakesOnInputAndOnHangUp) {
  for (IdleSource which : {IdleSource::kLink, IdleSource::kKeyboard}) {
    SCOPED_TRACE(static_cast<int>(which));
    SetIdleSource(which, fds_[0]);
    EXPECT_EQ(IdleSourceFd(which), fds_[0]);
    ASSERT_EQ(write(fds_[1], "x", 1), 1);
    int64_t start = TheClock().MonotonicMs();
    TheClock().IdleWait(20000);
    EXPECT_LT(TheClock().MonotonicMs() - start, 10000);
    char byte;
    ASSERT_EQ(read(fds_[0], &byte, 1), 1);
    SetIdleSource(which, -1);
    EXPECT_EQ(IdleSourceFd(which), -1);
  }
  SetIdleSource(IdleSource::kLink, fds_[0]);
  close(fds_[1]);
  fds_[1] = -1;
  int64_t start = TheClock().MonotonicMs();
  TheClock().IdleWait(20000);
  EXPECT_LT(TheClock().MonotonicMs() - start, 10000);
}

// Another module's descriptor in the wait (a viewer socket, say): it ends the
// wait and its handler hears what was seen; every_ms caps the wait for a source
// that must be looked at now and then.
short g_seen = -1;
int g_told = 0;
void Told(short revents) {
  g_seen = revents;
  ++g_told;
}

TEST_F(SystemClockTest, AddedWatchesWakeTheWaitAndHearWhatWasSeen) {
  IdleWatch watch;
  watch.fd = fds_[0];
  watch.events = POLLIN;
  watch.ready = Told;
  int handle = AddIdleWatch(watch);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(write(fds_[1], "v", 1), 1);
  int64_t start = TheClock().MonotonicMs();
  TheClock().IdleWait(20000);
  EXPECT_LT(TheClock().MonotonicMs() - start, 10000);
  EXPECT_EQ(g_told, 1);
  EXPECT_TRUE(g_seen & POLLIN);
  char byte;
  ASSERT_EQ(read(fds_[0], &byte, 1), 1);

  RemoveIdleWatch(handle);
  watch.every_ms = 20;  // now with nothing to read: only the cap ends the wait
  handle = AddIdleWatch(watch);
  start = TheClock().MonotonicMs();
  TheClock().IdleWait(20000);
  EXPECT_LT(TheClock().MonotonicMs() - start, 10000);
  EXPECT_EQ(g_told, 2);
  EXPECT_EQ(g_seen, 0) << "told after every wait, quiet or not";
  RemoveIdleWatch(handle);
  TheClock().IdleWait(1);
  EXPECT_EQ(g_told, 2) << "a removed watch hears nothing";
}

// A pause polls only what ends it: the caller's bytes or a key it leaves for
// later never cut it short, nor wake it again and again; what it names does.
int g_asks = 0;            // how often the pause asked whether it had ended
bool g_end_when_woken = false;
bool AskedToEnd() { return ++g_asks > 1 && g_end_when_woken; }

TEST_F(SystemClockTest, APauseWakesOnlyOnWhatItNames) {
  struct Case {
    const char* name;
    unsigned wake;
    bool caller_bytes, key, hang_up;
    bool woken;
  } cases[] = {
      {"a plain pause, with bytes, a key and a hang-up", 0, true, true, true, false},
      {"hang-up: the caller's bytes wait", kWakeOnHangup, true, false, false, false},
      {"hang-up: a key waits", kWakeOnHangup, false, true, false, false},
      {"hang-up: it comes", kWakeOnHangup, false, false, true, true},
      {"input: the caller's bytes", kWakeOnHangup | kWakeOnInput, true, false, false, true},
      {"key: a key", kWakeOnKey, false, true, false, true},
      {"key: the caller's bytes wait", kWakeOnKey, true, false, false, false},
  };
  constexpr int kPauseMs = 300;
  for (const Case& c : cases) {
    for (bool end_when_woken : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (end_when_woken ? ", ended when woken" : ""));
      int ln[2], keyboard[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ln), 0);
      ASSERT_EQ(pipe(keyboard), 0);
      IdleWatch watch;
      watch.fd = ln[0];
      watch.events = POLLIN | POLLRDHUP;
      SetIdleWatch(IdleSource::kLink, watch);
      SetIdleSource(IdleSource::kKeyboard, keyboard[0]);
      if (c.caller_bytes) {
        ASSERT_EQ(write(ln[1], "7", 1), 1);
      }
      if (c.key) {
        ASSERT_EQ(write(keyboard[1], "k", 1), 1);
      }
      if (c.hang_up) close(ln[1]);
      g_asks = 0;
      g_end_when_woken = end_when_woken;
      const int64_t start = TheClock().MonotonicMs();
      PauseUntilMs(start + kPauseMs, c.wake, &AskedToEnd);
      const int64_t took = TheClock().MonotonicMs() - start;
      if (c.woken && end_when_woken) {
        EXPECT_LT(took, kPauseMs) << "the wake ended it";
        EXPECT_EQ(g_asks, 2);
      } else if (!c.woken) {
        EXPECT_GE(took, kPauseMs);
        EXPECT_EQ(g_asks, 2) << "one wait to the end";
      } else {
        EXPECT_GE(took, kPauseMs) << "woken, but told to go on";
      }
      SetIdleSource(IdleSource::kLink, -1);
      SetIdleSource(IdleSource::kKeyboard, -1);
      close(ln[0]);
      if (!c.hang_up) close(ln[1]);
      close(keyboard[0]);
      close(keyboard[1]);
    }
  }
}

TEST(SystemTest, CommandTailIsJoinedAndUpperCased) {
  const char* args[] = {"tarnwick", "door.cfg", "", "/fd", "Local", "caf\xc3\xa9"};
  SetProgramArguments(6, const_cast<char**>(args));
  EXPECT_EQ(CommandTail(), "DOOR.CFG /FD LOCAL CAF\xc3\xa9");
  EXPECT_EQ(RawCommandTail(), "door.cfg /fd Local caf\xc3\xa9");
  SetProgramArguments(1, const_cast<char**>(args));
  EXPECT_EQ(CommandTail(), "");
}

TEST(SystemTest, EnvironmentAndVersion) {
  setenv("KESTREL_TEST_VALUE", "c:\\pcb", 1);
  EXPECT_EQ(GetEnv("KESTREL_TEST_VALUE"), "c:\\pcb");
  unsetenv("KESTREL_TEST_VALUE");
  EXPECT_EQ(GetEnv("KESTREL_TEST_VALUE"), "");
  int major = 0, minor = -1;
  OsVersion(major, minor);
  EXPECT_GE(major, 3);  // any Linux this runs on
  EXPECT_GE(minor, 0);
}

}  // namespace
}  // namespace kestrel
