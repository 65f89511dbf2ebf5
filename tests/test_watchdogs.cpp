// The watchdogs with the hand-moved clock: the keyboard time-out (midnight too),
// the time limit, the idle re-open windows and the carrier-loss end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "framework/input.h"
#include "framework/link.h"
#include "framework/watchdogs.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "screen/display.h"
#include "support/fakes.h"
#include "support/framework_test.h"

namespace kestrel {
namespace {

using testing::KestrelTest;
using testing::ProgramEnded;
using testing::EndCode;
using testing::RowText;
using testing::ScreenShows;

// A remote call with a plain terminal and a drop file that is not written back.
class WatchdogTest : public KestrelTest {
 protected:
  // The base set-up runs first, because everything after it adjusts state the base has prepared.
  // The link is opened last, so each test starts at noon on a remote call with an open line.
  void SetUp() override {
    KestrelTest::SetUp();
    clock.SetTime(12, 0, 0);
    testing::SetRemoteCall(60);
    caller.drop_file_kind = kGtuserBbs;
    fw.door_name = "Tarnwick";
    fw.board_name = "Test BBS";
    console::SetRegion(1, 23);  // as the status line leaves it
    OpenLink();
  }
  void TearDown() override {
    // Tests leave idle hooks behind that capture their own locals by reference. Those locals are
    // gone by now, so the hook is dropped before the base tear-down can wait on the clock.
    clock.on_idle = nullptr;
    KestrelTest::TearDown();
  }
};

// A full DOOR.SYS of 52 lines, with `minutes` on line 19.
std::string DoorSys(const std::string& port, const std::string& minutes) {
  // Tests read this list back by position, so an entry added or removed shifts what they check.
  // `minutes` is entry 19, index 18, and the seconds before it, "3600", are index 17.
  std::vector<std::string> lines = {
      port, "19200", "8", "1", "38400", "Y", "N", "N", "N", "JOHN DOE", "Springfield",
      "555-1234", "555-5678", "SECRET", "100", "5", "03/14/93", "3600", minutes, "GR", "24", "N",
      "1,2", "1", "12/31/99", "7", "Z", "0", "0", "0", "1000", "01/01/70", "C:\\BBS", "C:\\BBS\\GEN",
      "SYSOP NAME", "JD", "00:00", "Y", "N", "Y", "7", "0", "01/01/93", "11:30", "10:00", "10", "0",
      "0", "0", "A comment", "3", "4"};
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// Splits at each CRLF and drops text after the last one. "a\r\nb\r\n" gives two entries with no
// empty third, which is why the 52 lines of DoorSys come back as exactly 52.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(text.substr(from, at - from));
  return lines;
}

// The call ends only when the idle time is greater than the time-out. The last key at 43200 is
// 12:00:00, so 12:04:00 is 240 s and goes on, while 12:04:01 ends. Across midnight, 86280 is
// 23:58:00 and 0:02:00 is 120, so 120 - 86280 + 86400 = 240 s. A time-out of 30 is replaced by 300
// and stored, even on a pass that does not end the call; 60 is kept.
TEST_F(WatchdogTest, KeyboardTimeOut) {
  struct Case {
    const char* name;
    int16_t timeout;
    int now_h, now_m, now_s;
    int32_t last_key;
    bool ends;
    const char* text;
    int16_t stored;
  } cases[] = {
      {"240 s idle goes on", 240, 12, 4, 0, 43200, false, "", 240},
      {"241 s idle ends", 240, 12, 4, 1, 43200, true, "Keyboard timeout after 4.0 minutes . . .", 240},
      {"30 becomes 300", 30, 12, 5, 0, 43200, false, "", 300},
      {"301 s with 30", 30, 12, 5, 1, 43200, true, "Keyboard timeout after 5.0 minutes . . .", 300},
      {"90 s", 90, 12, 1, 31, 43200, true, "Keyboard timeout after 1.50 minutes . . .", 90},
      {"60 stays", 60, 12, 1, 1, 43200, true, "Keyboard timeout after 1.0 minutes . . .", 60},
      {"across midnight, 240 s", 240, 0, 2, 0, 86280, false, "", 240},
      {"across midnight, 241 s", 240, 0, 2, 1, 86280, true, "Keyboard timeout after 4.0 minutes . . .",
       240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The goodbye and the time-out text are searched for in everything sent, so what an earlier
    // case sent must not be there to match.
    link->sent.clear();
    fw.keyboard_timeout = c.timeout;
    fw.last_key_time = c.last_key;
    clock.SetTime(c.now_h, c.now_m, c.now_s);
    // Taken after the clock is set, so the difference checked below is only the time the watchdog
    // itself spends.
    int64_t before = clock.MonotonicMs();
    int code = EndCode([] { CheckWatchdogs(); });
    EXPECT_EQ(fw.keyboard_timeout, c.stored);
    if (!c.ends) {
      // EndCode gives -1 when the routine returns without ending the program, and the exit code
      // otherwise.
      EXPECT_EQ(code, -1);
      continue;
    }
    EXPECT_EQ(code, 0);
    // The caller's copy of the message carries a bell straight after the text; the local screen is
    // searched for the text alone.
    EXPECT_NE(link->sent.find(std::string(c.text) + "\a"), std::string::npos);
    EXPECT_TRUE(ScreenShows(c.text));
    EXPECT_NE(link->sent.find("Thank you for using Tarnwick"), std::string::npos);
    EXPECT_GE(clock.MonotonicMs() - before, 2900);  // the 3-second pause
    // Each ended call closed the link; the next case needs it again.
    console::Reset();
    // The reset wipes the earlier message, which ScreenShows would otherwise still find. The
    // region that SetUp chose then has to be set again.
    console::SetRegion(1, 23);
    out.cursor_row = 1;
    OpenLink();
  }
}

// Zero stands for "no key time yet". The check must start the count at the present second and not
// take it for midnight, which at noon would be 43200 s of idling and end the call.
TEST_F(WatchdogTest, UnsetLastKeyTimeStartsNow) {
  fw.last_key_time = 0;
  CheckWatchdogs();
  EXPECT_EQ(fw.last_key_time, ClockSeconds());
}

TEST_F(WatchdogTest, TimeLimit) {
  // With a key just pressed the keyboard time-out cannot be due, so an end in this test comes from
  // the time limit alone.
  fw.last_key_time = ClockSeconds();
  caller.minutes_left = 2;
  EXPECT_EQ(EndCode([] { CheckWatchdogs(); }), -1);

  // The call already ends with 1 minute left, not only with 0; 2 is the lowest value that goes on.
  for (int16_t left : {1, 0}) {
    SCOPED_TRACE(left);
    link->sent.clear();
    caller.minutes_left = left;
    int64_t before = clock.MonotonicMs();
    EXPECT_EQ(EndCode([] { CheckWatchdogs(); }), 0);
    EXPECT_NE(link->sent.find("Sorry, but your time has expired!\a"), std::string::npos);
    EXPECT_TRUE(ScreenShows("Sorry, but your time has expired!"));
    EXPECT_EQ(clock.MonotonicMs(), before);  // ended without a pause
    OpenLink();
  }
}

// The refresh at second 0 finds the time gone; the call ends in that second,
// not at the next wake-up, in a chat's input as in any other.
TEST_F(WatchdogTest, TheTimeLimitEndsTheCallAtTheMinuteChange) {
  // The minutes left are the entry time less the minutes since the start. At 12:58 that is 60 -
  // (778 - 718) = 0. Until the refresh there, the 2 set by hand stands, which is above the limit
  // of 1 and lets the wait begin.
  for (int16_t in_chat : {0, 1}) {
    SCOPED_TRACE(in_chat ? "in a chat" : "at a prompt");
    OpenLink();
    input.in_chat = in_chat;
    clock.SetTime(12, 57, 40);
    caller.time_left_entry = 60;
    caller.door_start_minute = 12 * 60 - 2;  // 2 minutes left until 12:58
    caller.minutes_left = 2;
    // Advancing by exactly the wait asked for makes the clock show where the wait was aimed: 20 s
    // from 12:57:40 is 12:58:00.
    clock.on_idle = [&](int max_ms) { clock.Advance(max_ms); };
    EXPECT_EQ(EndCode([] { ReadLine({.echo_fg = 15, .prompt_fg = 15, .prompt_row = 1, .prompt_col = 1}); }), 0);
    EXPECT_EQ(ClockSeconds(), (12 * 60 + 58) * 60);
    EXPECT_NE(link->sent.find("Sorry, but your time has expired!"), std::string::npos);
  }
  input.in_chat = 0;
}

// A machine under load wakes the wait late, past second 0 of the minute that
// ends the call: the pass that wakes ends it, with no further wait, as it would
// at a half-minute's refresh it woke late for.
TEST_F(WatchdogTest, ALateWakeUpStillEndsTheCallAtOnce) {
  struct Case {
    const char* name;
    int late_ms;
  } cases[] = {{"in second 0", 900}, {"in second 1", 1400}, {"in second 2", 2100}, {"seconds late", 7000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink();
    link->sent.clear();
    clock.SetTime(12, 57, 40);
    caller.time_left_entry = 60;
    caller.door_start_minute = 12 * 60 - 2;  // the time runs out at 12:58
    caller.minutes_left = 2;
    int waits = 0;
    // The wait asked for is 20 s, to 12:58:00, and the lateness comes on top. With 7000 ms the
    // wake-up is at 12:58:07, well past the second in which the refresh was due.
    clock.on_idle = [&](int max_ms) {
      ++waits;
      clock.Advance(max_ms + c.late_ms);
    };
    EXPECT_EQ(EndCode([] { ReadLine({.echo_fg = 15, .prompt_fg = 15, .prompt_row = 1, .prompt_col = 1}); }), 0);
    EXPECT_EQ(waits, 1) << "the wait aimed at the minute change is the last one";
    // Whole seconds only: 900 ms late is still second 0, 1400 ms is second 1. An end in any later
    // second would mean that time passed after the wake-up.
    EXPECT_EQ(ClockSeconds(), (12 * 60 + 58) * 60 + c.late_ms / 1000);
    EXPECT_NE(link->sent.find("Sorry, but your time has expired!"), std::string::npos);
  }
}

// The status line is refreshed for a half-minute a late wake-up passed over,
// once, and the next wait still aims at the following one.
TEST_F(WatchdogTest, ALateWakeUpRefreshesForTheHalfMinuteItMissed) {
  clock.SetTime(12, 0, 20);
  caller.time_left_entry = 60;
  caller.door_start_minute = 12 * 60;
  caller.minutes_left = 60;
  std::vector<int32_t> woke;
  // From 12:00:20 the first wait aims at second 30 and wakes at 31.5; the second aims at 60 and
  // wakes at 61.5. ClockSeconds drops the fraction, giving 31 and 61. Enter on the second wake-up
  // lets ReadLine return.
  clock.on_idle = [&](int max_ms) {
    clock.Advance(max_ms + 1500);
    woke.push_back(ClockSeconds());
    if (woke.size() == 2) link->Type("\r");
  };
  clock.SetTime(12, 0, 20);
  caller.minutes_left = 99;  // stale until a refresh works it out again
  ReadLine({.echo_fg = 15, .prompt_fg = 15, .prompt_row = 1, .prompt_col = 1});
  ASSERT_EQ(woke.size(), 2u);
  EXPECT_EQ(woke[0], 12 * 3600 + 31);
  EXPECT_EQ(woke[1], 12 * 3600 + 61) << "the next wait aims at second 0 of the next minute";
  // Only a refresh can have replaced the stale 99: at 12:01 one minute of the 60 is used.
  EXPECT_EQ(caller.minutes_left, 59);
}

// The time runs out when one minute is left, at start + entry - adjust - 1 minutes. With 720, 60
// and 20 that is minute 759, or 12:39, which is 1740 s from 12:10:00. The keyboard ends the call
// at 241 s of idling, so after 100 s it has 141 to go. The call ends at the nearer of the two, and
// neither count falls below 0.
TEST_F(WatchdogTest, SecondsUntilAWaitForTheCallerEnds) {
  struct Case {
    const char* name;
    int h, m, s;
    int32_t idle;
    int16_t entry, adjust;
    int16_t start_minute;
    int32_t expires, ends;
  } cases[] = {
      {"the keyboard first", 12, 0, 10, 100, 60, 0, 720, 3530, 141},
      {"the time first", 12, 58, 30, 10, 60, 0, 720, 30, 30},
      {"time taken by the sysop", 12, 10, 0, 0, 60, 20, 720, 1740, 241},
      {"already gone", 13, 30, 0, 0, 60, 0, 720, 0, 0},
      {"the keyboard time-out just passed", 12, 5, 0, 241, 60, 0, 720, 3240, 0},
      {"across midnight", 0, 0, 30, 0, 60, 0, 23 * 60 + 30, 1710, 241},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.SetTime(c.h, c.m, c.s);
    int32_t now = ClockSeconds();
    // Adding a day before the remainder keeps the time in 0..86399: at 0:00:30 an idle time of 241
    // s would otherwise give a negative second.
    fw.last_key_time = (now - c.idle + 86400) % 86400;
    caller.time_left_entry = c.entry;
    caller.time_adjust = c.adjust;
    caller.door_start_minute = c.start_minute;
    EXPECT_EQ(SecondsUntilTimeExpires(now), c.expires);
    EXPECT_EQ(SecondsUntilTheCallEnds(now), c.ends);
  }
}

// A caller who stops reading is timed out as a silent one would be, by the
// routine that is due; nothing more is sent to them.
TEST_F(WatchdogTest, ACallerWhoStopsReadingEndsByTheDueTimeOut) {
  struct Case {
    const char* name;
    int32_t idle;
    int16_t minutes_left_entry;
    const char* text;
  } cases[] = {
      {"keyboard time-out", 241, 60, "Keyboard timeout after 4.0 minutes . . ."},
      {"time limit", 5, 1, "Sorry, but your time has expired!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink();
    clock.SetTime(12, 10, 0);
    // An entry time of 1 in the very minute of the start leaves 1 minute, which already counts as
    // expired; with 60 only the 241 idle seconds are due.
    caller.time_left_entry = c.minutes_left_entry;
    caller.door_start_minute = 12 * 60 + 10;
    fw.last_key_time = ClockSeconds() - c.idle;
    ArmCarrierTrap(&OnCarrierLost);
    WatchTheCallersWaits();
    link->reader_stopped = true;
    link->stalled_sends = 0;
    // The flush meets a caller who takes nothing, and the end has to come from within that stalled
    // send. The message is therefore looked for on the local screen and not in what was sent.
    EXPECT_EQ(EndCode([] {
                SendToCaller("a screen the caller never reads");
                FlushCallerOutput();
              }),
              0);
    EXPECT_TRUE(ScreenShows(c.text));
    EXPECT_EQ(link->stalled_sends, 1) << "what could not be sent is never waited for again";
    link->reader_stopped = false;
  }
}

// The windows are seconds 50 to 55 and 110 to 115 of idling, both ends included. A re-open applies
// the settings again on the open link, so it shows in `reapplies` while `opens` and `closes` stay
// as they were.
TEST_F(WatchdogTest, ReopensTheLinkOnlyInItsIdleWindows) {
  struct Case {
    int32_t idle;
    bool reopens;
  } cases[] = {{0, false},  {49, false}, {50, true},  {53, true},   {55, true},   {56, false},
               {80, false}, {109, false}, {110, true}, {115, true}, {116, false}, {200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle);
    // Set anew for each case, since the pause of a re-open moves the clock.
    clock.SetTime(12, 10, 0);
    fw.last_key_time = ClockSeconds() - c.idle;
    int opens = link->opens, closes = link->closes, reapplies = link->reapplies;
    CheckWatchdogs();
    EXPECT_EQ(link->reapplies - reapplies, c.reopens ? 1 : 0);
    EXPECT_EQ(link->opens, opens) << "the re-open closes nothing";
    EXPECT_EQ(link->closes, closes);
    EXPECT_TRUE(LinkIsOpen());
  }
}

// The answer is the distance to the nearest duty: 50 - 10 = 40 to the first window, 110 - 56 = 54
// to the second, 241 - 116 = 125 to the time-out once both are past. Inside a window it is 0, but
// 1 if this second has had its re-open, so that the wait does not spin without moving on.
TEST_F(WatchdogTest, SecondsToTheNextDutyForTheIdleWait) {
  struct Case {
    const char* name;
    int16_t local_mode, timeout;
    int32_t idle;
    bool reopened_this_second;
    int32_t want;
  } cases[] = {
      {"to the first window", 0, 240, 10, false, 40},
      {"a local call has no windows", 1, 240, 10, false, 231},
      {"inside a window: at once", 0, 240, 52, false, 0},
      {"re-opened in this second: the next one", 0, 240, 52, true, 1},
      {"to the second window", 0, 240, 56, false, 54},
      {"past the windows: the keyboard time-out", 0, 240, 116, false, 125},
      {"a time-out below 60 counts as 300", 1, 30, 200, false, 101},
      {"across midnight", 0, 240, 200, false, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller.local_mode = c.local_mode;
    fw.keyboard_timeout = c.timeout;
    // Only the midnight case is both remote and 200 s idle, so it alone gets 0:01:40. Its last key
    // is then 100 - 200 + 86400 = 86300, or 23:58:20.
    clock.SetTime(c.idle == 200 && c.local_mode == 0 ? 0 : 12, 1, 40);
    int32_t now = ClockSeconds();
    fw.last_key_time = (now - c.idle + 86400) % 86400;
    if (c.reopened_this_second) CheckWatchdogs(now);  // the pass that re-opens
    EXPECT_EQ(SecondsToNextWatchdog(now), c.want);
  }
}

// The test does not call ArmCarrierTrap. It relies on the re-open at second 50 to do so, and the
// write to the dead line must then end the call, without a goodbye.
TEST_F(WatchdogTest, ReopenArmsTheCarrierTrapAgain) {
  fw.last_key_time = ClockSeconds() - 50;
  CheckWatchdogs();
  link->carrier = false;
  EXPECT_EQ(EndCode([] {
    SendToCaller("x");
    FlushCallerOutput();  // the write meets the dead line
  }), 0);
  EXPECT_EQ(link->sent.find("Thank you"), std::string::npos);
}

// Idle second 110 opens the second window. The line may be dead before the re-open, refuse its
// settings, or drop during the pause that follows; each way must end as a carrier loss with exit
// code 0.
TEST_F(WatchdogTest, ReopenThatFindsNoCarrierEndsTheCall) {
  struct Case {
    const char* name;
    bool carrier, reapply_ok, hang_up_in_pause;
  } cases[] = {{"no carrier", false, true, false},
               {"settings cannot be applied", true, false, false},
               {"caller hangs up in the pause", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console::Reset();
    link->carrier = c.carrier;
    link->reapply_ok = c.reapply_ok;
    clock.on_sleep = [&](int) {
      if (c.hang_up_in_pause) link->carrier = false;
    };
    ArmCarrierTrap(&OnCarrierLost);
    fw.last_key_time = ClockSeconds() - 110;
    EXPECT_EQ(EndCode([] { CheckWatchdogs(); }), 0);
    EXPECT_TRUE(ScreenShows("Carrier lost ... Loading Test BBS"));
    EXPECT_EQ(link->sent.find("Thank you"), std::string::npos);
    clock.on_sleep = nullptr;
    // The line is made good again before OpenLink, so that the next case starts from a working
    // link and fails only for its own reason.
    link->carrier = true;
    link->reapply_ok = true;
    OpenLink();
  }
}

// The idle stretch reaches 50 s, the re-open starts its pause, and the key arrives 500 ms into it.
// ReadLine then returns at 50.5 s, which counts as 50. A key lost in the pause would let further
// re-opens follow, and one read twice would be echoed twice.
TEST_F(WatchdogTest, AKeyTypedInTheReopenPauseIsTakenOnceAndEndsTheIdleStretch) {
  int32_t start = ClockSeconds();
  bool typed = false;
  int64_t pause_ms = 0;
  clock.on_pause = [&](int max_ms, unsigned wake) {
    // Half a second into the first re-open's pause the caller types; the wait
    // watches the caller's input, so it ends there.
    int ms = !typed && (wake & kWakeOnInput) != 0 ? std::min(max_ms, 500) : max_ms;
    clock.Advance(ms);
    pause_ms += ms;
    if (!typed && pause_ms >= 500) {
      link->Type("7\r");
      typed = true;
    }
  };
  link->sent.clear();
  EXPECT_EQ(ReadLine({.timeout = 130, .echo_fg = 15, .prompt_fg = 15, .prompt_row = 1, .prompt_col = 1}),
            "7");
  clock.on_pause = nullptr;
  EXPECT_TRUE(typed);
  EXPECT_LT(pause_ms, 1000) << "the key ended the pause";
  EXPECT_EQ(link->reapplies, 1) << "one re-open, then the key ended the idle stretch";
  EXPECT_EQ(SecondsBetween(start, ClockSeconds()), 50);
  EXPECT_EQ(link->sent, "7\r\n") << "echoed once";
}

TEST_F(WatchdogTest, AHangUpInTheReopenWritesTheDropFileBack) {
  caller.door_start_minute = 11 * 60 + 48;  // 12 minutes in the door at 12:00
  WriteFile("DOOR.SYS", DoorSys("COM1:", "60"));
  caller.drop_file_path = "DOOR.SYS";
  ReadDoorSys();
  caller.minutes_left = 48;
  ArmCarrierTrap(&OnCarrierLost);
  clock.on_sleep = [&](int) { link->carrier = false; };
  fw.last_key_time = ClockSeconds() - 50;
  EXPECT_EQ(EndCode([] { CheckWatchdogs(); }), 0);
  clock.on_sleep = nullptr;
  std::vector<std::string> lines = Lines(ReadFile("DOOR.SYS"));
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[18], "48");
  EXPECT_FALSE(std::filesystem::exists("KESTRL.ERR"));
}

// The time-out of 130 s carries the wait through both windows. Seconds 50 to 57 and 110 to 117 are
// left unchecked: a re-open at second 55 pauses for about two seconds, so the count is settled
// only from 58 and 118.
TEST_F(WatchdogTest, AnIdleReadLineReopensInBothWindowsAndNowhereElse) {
  int32_t start = ClockSeconds();
  std::map<int32_t, int> opens_at;  // idle second -> re-opens seen at its last idle wait
  clock.on_idle = [&](int max_ms) {
    opens_at[SecondsBetween(start, ClockSeconds())] = link->reapplies;
    clock.Advance(max_ms);
  };
  EXPECT_EQ(ReadLine({.timeout = 130, .echo_fg = 15, .prompt_fg = 15, .prompt_row = 1, .prompt_col = 1}),
            "-1");
  // Takes the count at the first idle wait at or after `second`, as waits do not fall on every
  // second. One must exist there; the 130 s time-out leaves waits beyond 118.
  auto opens_from = [&](int32_t second) { return opens_at.lower_bound(second)->second; };
  for (const auto& [second, opens] : opens_at) {
    SCOPED_TRACE(second);
    if (second <= 49) {
      EXPECT_EQ(opens, 0);
    } else if (second >= 58 && second <= 109) {
      EXPECT_EQ(opens, opens_from(58));
    } else if (second >= 118) {
      EXPECT_EQ(opens, opens_from(118));
    }
  }
  EXPECT_GT(opens_from(58), 0);
  EXPECT_GT(opens_from(118), opens_from(58));
  EXPECT_EQ(link->opens, 1) << "opened once, at the start";
}

// Every wait of a quiet first minute, the re-open window's pauses included, is
// one wait to its moment: a few in all, not one per step of a pause.
TEST_F(WatchdogTest, AQuietFirstMinuteWithItsReopenWindowWaitsAFewTimes) {
  // Pauses of about two seconds let three re-opens fit into the window, for example at 50, 52 and
  // 54. That leaves at most seven steps for the idle waits of the whole minute, so a wait cut into
  // short slices would break the limit.
  int steps = 0;  // every pause step and every idle wait
  int64_t paused_ms = 0;
  clock.on_sleep = [&](int ms) {
    ++steps;
    paused_ms += ms;
  };
  clock.on_idle = [&](int max_ms) {
    ++steps;
    clock.Advance(max_ms);
  };
  EXPECT_EQ(ReadLine({.timeout = 60, .echo_fg = 15, .prompt_fg = 15, .prompt_row = 1, .prompt_col = 1}),
            "-1");
  clock.on_sleep = nullptr;
  EXPECT_GE(link->reapplies, 3) << "the window's re-opens took place";
  EXPECT_GE(paused_ms, 3 * 1900) << "each with its pause";
  EXPECT_LE(steps, 10);
}

// The 130 s run past the end of the second window at 115, so a local call gets the chance to open
// the link in either window and must leave it closed.
TEST_F(WatchdogTest, ALocalCallNeverReopens) {
  CloseLink();
  int opens = link->opens;
  caller.local_mode = 1;
  EXPECT_EQ(ReadLine({.timeout = 130, .echo_fg = 15, .prompt_fg = 15, .prompt_row = 1, .prompt_col = 1}),
            "-1");
  EXPECT_EQ(link->opens, opens);
}

TEST_F(WatchdogTest, CarrierLossEndsWithoutGoodbye) {
  struct Case {
    const char* name;
    int16_t local_display;
    bool hangup_signal;  // the host's SIGHUP in place of a dropped line
  } cases[] = {{"line dropped", -1, false}, {"host hung up", -1, true}, {"display off", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh driver, so a hang-up noted or a line dropped by the one before does
    // not carry over.
    ResetSerialKit();
    auto scripted = std::make_unique<testing::ScriptedLink>();
    // The plain pointer is taken before the driver is moved away; afterwards the kit owns it and
    // `link` only looks at it.
    link = scripted.get();
    UseLinkDriver(std::move(scripted));
    OpenLink();
    ArmCarrierTrap(&OnCarrierLost);
    console::Reset();
    caller.local_display = c.local_display;
    if (c.hangup_signal) {
      NoteHangupSignal();
    } else {
      link->carrier = false;
    }
    EXPECT_EQ(EndCode([] { ReadLine({.echo_fg = 15, .prompt_fg = 15, .prompt_row = 1, .prompt_col = 1}); }),
              0);
    EXPECT_EQ(link->sent.find("Thank you"), std::string::npos);
    if (c.local_display == -1) {
      // Screen columns count from 1 and the string from 0, so offset 19 is column 20; the message
      // is 33 characters long. Column 40 below falls within "Loading", which has a different
      // colour from "Carrier lost".
      EXPECT_EQ(RowText(10).substr(19, 33), "Carrier lost ... Loading Test BBS");
      EXPECT_EQ(console::Screen().At(10, 20).attr, 0x0c);  // 12 on 0
      EXPECT_EQ(console::Screen().At(10, 40).attr, 0x0b);  // 11 on 0
    } else {
      EXPECT_FALSE(ScreenShows("Carrier lost"));
    }
  }
}

TEST_F(WatchdogTest, CarrierLossWritesTheDropFileBack) {
  clock.SetTime(12, 0, 1);
  caller.door_start_minute = 11 * 60 + 48;  // 12 minutes in the door
  WriteFile("DOOR.SYS", DoorSys("COM1:", "60"));
  caller.drop_file_path = "DOOR.SYS";
  ReadDoorSys();
  caller.minutes_left = 48;
  caller.local_display = -1;
  ArmCarrierTrap(&OnCarrierLost);
  link->carrier = false;
  EXPECT_EQ(EndCode([] { ReadLine({.echo_fg = 15, .prompt_fg = 15, .prompt_row = 1, .prompt_col = 1}); }), 0);
  std::vector<std::string> lines = Lines(ReadFile("DOOR.SYS"));
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[18], "48");  // entered with 60
  EXPECT_EQ(lines[17], "2880");  // the seconds of the minutes left
  EXPECT_FALSE(LinkIsOpen());
}

}  // namespace
}  // namespace kestrel
