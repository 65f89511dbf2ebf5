// ReadLine driven by a scripted caller, scripted sysop keys and the hand-moved
// clock: what the answer is, what each side saw (bytes sent, cells on the local
// screen), the time-out, the twice-a-minute refresh and the idle wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "framework/input.h"
#include "framework/link.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "screen/display.h"
#include "support/fakes.h"
#include "support/framework_test.h"

namespace kestrel {
namespace {

using testing::KestrelTest;
using testing::ProgramEnded;
using testing::RowText;

// A remote call with a plain terminal, so the caller's bytes are the text itself.
class ReadLineTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    clock.SetTime(12, 0, 1);
    testing::SetRemoteCall(500);
    caller.ansi_detected = 0;
    fw.door_name = "Tarnwick";
    caller.drop_file_kind = kGtuserBbs;
    OpenLink();
  }
  void TearDown() override {
    clock.on_idle = nullptr;  // its captures end with the test
    KestrelTest::TearDown();
  }

  // The prompt at row 5, column 1; echo in 15 on 1.
  std::string Read(int max_len, int auto_return, int echo = 1, int32_t timeout = 0) {
    return ReadLine({.max_len = max_len,
                     .timeout = timeout,
                     .echo_fg = 15,
                     .echo_bg = 1,
                     .auto_return = auto_return,
                     .prompt_fg = 11,
                     .prompt_row = 5,
                     .prompt_col = 1,
                     .echo = echo});
  }

  void SysopTypes(const std::string& text) {
    for (char ch : text) keys.Press(std::string(1, ch));
  }
};

TEST_F(ReadLineTest, LengthLimitsHotKeysAndBackspaceFromTheCaller) {
  struct Case {
    const char* name;
    int max_len, auto_return, echo, no_newline;
    std::string typed, answer, sent;
  } cases[] = {
      {"hot key ends at once", 1, 1, 1, 0, "ab", "a", "a\r\n"},
      {"hot key without line end", 1, 1, 1, 1, "a", "a", "a"},
      {"full answer rings and refuses", 5, 0, 1, 0, "abcdefg\r", "abcde", "abcde\a\a\r\n"},
      {"no limit", 0, 1, 1, 0, "abcdefghijkl\r", "abcdefghijkl", "abcdefghijkl\r\n"},
      {"other auto_return grows past the limit", 3, 2, 1, 0, "abcde\r", "abcde", "abcde\r\n"},
      {"backspace erases on the caller's screen", 0, 0, 1, 0, "ab\bc\r", "ac", "ab\b \bc\r\n"},
      {"backspace on an empty answer sends nothing", 0, 0, 1, 0, "\b\b\r", "", "\r\n"},
      {"silent input shows nothing", 5, 0, 0, 0, "ab\bc\r", "ac", "\r\n"},
      {"backspace at a hot key's first place", 1, 1, 1, 0, "\ba", "a", "a\r\n"},
      {"backspace to refuse no more", 2, 0, 1, 0, "abc\bd\r", "ad", "ab\a\b \bd\r\n"},
      {"control bytes are ignored", 0, 0, 1, 0, "a\x01\x1b" "b\r", "ab", "ab\r\n"},
  };
  // Each case again with DEL (127), which today's terminals send for Backspace:
  // the same answer and the same bytes to the caller.
  for (char backspace : {'\b', '\x7f'}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (backspace == '\b' ? " (BS)" : " (DEL)"));
      PurgeCallerInput();
      link->incoming.clear();
      link->sent.clear();
      input.no_newline_once = c.no_newline;
      std::string typed = c.typed;
      std::replace(typed.begin(), typed.end(), '\b', backspace);
      link->Type(typed);
      EXPECT_EQ(Read(c.max_len, c.auto_return, c.echo), c.answer);
      EXPECT_EQ(out.input_line, c.answer);
      EXPECT_EQ(link->sent, c.sent);
      EXPECT_EQ(input.no_newline_once, 0);
    }
  }
}

TEST_F(ReadLineTest, BothSidesInOnePass) {
  struct Case {
    const char* name;
    std::vector<std::string> caller_bytes, sysop_keys;  // one entry a pass
    std::string answer;
  } cases[] = {
      {"the sysop's character wins", {"x"}, {"y", "\r"}, "y"},
      {"caller's return ends though the sysop typed", {"\r"}, {"z"}, ""},
      {"sysop's return ends though the caller typed", {"z"}, {"\r"}, ""},
      {"a caller byte above 127 blocks the sysop's", {"\xe9"}, {"k", "\r"}, ""},
      {"a sysop byte above 127 blocks the caller's", {"a"}, {"\xe9", "\r"}, ""},
      {"caller's backspace and sysop's character", {"a", "\b"}, {"", "b", "\r"}, ""},
      {"caller's DEL and sysop's character", {"a", "\x7f"}, {"", "b", "\r"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PurgeCallerInput();
    link->incoming.clear();
    keys.keys.clear();
    for (const std::string& b : c.caller_bytes) link->Type(b);
    for (const std::string& k : c.sysop_keys) keys.Press(k);
    EXPECT_EQ(Read(0, 0), c.answer);
  }
}

TEST_F(ReadLineTest, FossilAsteriskFromTheCallerIsDropped) {
  fw.fossil_mode = 1;
  link->Type("*a\r");
  EXPECT_EQ(Read(0, 0), "a");
  keys.Press("*");
  keys.Press("\r");
  EXPECT_EQ(Read(0, 0), "*");
}

TEST_F(ReadLineTest, WrapsAtTheLastBlankAndBackspacesBackAcrossIt) {
  // After the prompt "> " the answer starts in column 3; 77 characters reach column 80.
  const std::string line = std::string(68, 'a') + " " + std::string(8, 'b');
  auto read = [] {
    return ReadLine(
        {.echo_fg = 15, .echo_bg = 1, .prompt = "> ", .prompt_fg = 11, .prompt_row = 5, .prompt_col = 1});
  };
  SysopTypes(line + "cc\r");
  EXPECT_EQ(read(), line + "cc");
  EXPECT_EQ(RowText(5), "> " + std::string(68, 'a') + std::string(10, ' '));
  EXPECT_EQ(RowText(6, 1, 12), "bbbbbbbbcc  ");
  EXPECT_EQ(link->sent, "> " + line + std::string(8, ' ') + "\r\n" + "bbbbbbbbcc\r\n");

  console::Reset();
  link->sent.clear();
  // Eight backspaces empty the new row; the ninth deletes the blank on the row above.
  SysopTypes(line + std::string(9, '\b') + "X\r");
  EXPECT_EQ(read(), std::string(68, 'a') + "X");
  EXPECT_EQ(RowText(5), "> " + std::string(68, 'a') + "X" + std::string(9, ' '));
  EXPECT_EQ(RowText(6, 1, 10), std::string(10, ' '));
  const std::string by_sysop = link->sent;

  // The caller's DEL goes back across the wrap as the sysop's Backspace does.
  console::Reset();
  link->sent.clear();
  link->Type(line + std::string(9, '\x7f') + "X\r");
  EXPECT_EQ(read(), std::string(68, 'a') + "X");
  EXPECT_EQ(RowText(5), "> " + std::string(68, 'a') + "X" + std::string(9, ' '));
  EXPECT_EQ(link->sent, by_sysop);
}

TEST_F(ReadLineTest, WithoutABlankTheAnswerKeepsEchoingAtColumn80) {
  const std::string line(85, 'q');
  SysopTypes(line + "\r");
  EXPECT_EQ(Read(0, 0), line);
  EXPECT_EQ(RowText(5), std::string(80, 'q'));
  EXPECT_EQ(RowText(6, 1, 5), "     ");
}

TEST_F(ReadLineTest, ABlankTypedAtColumn80AfterALongRunWrapsTheWholeRun) {
  // Everything past column 79 overwrote column 80; the blank there is the row's last.
  const std::string run(300, 'q');
  SysopTypes(run + " xy\r");
  EXPECT_EQ(Read(0, 0), run + " xy");
  EXPECT_EQ(RowText(5, 80, 80), " ");
  EXPECT_EQ(RowText(6, 1, 3), "xy ");
}

TEST_F(ReadLineTest, AVeryLongChatLineGoesOnPastTwentyWraps) {
  std::string typed;
  for (int i = 0; i < 25 * 16; ++i) typed += "word ";  // far more than 20 screen lines
  SysopTypes(typed + "\r");
  EXPECT_EQ(Read(0, 0), typed);
}

TEST_F(ReadLineTest, TheSysopsEscapeEndsAChatLineOnly) {
  SysopTypes("ab\x1b");
  input.in_chat = 1;
  EXPECT_EQ(Read(0, 1), "\x1b");
  EXPECT_EQ(link->sent, "ab");  // returned at once, without a line end

  input.in_chat = 0;
  link->sent.clear();
  SysopTypes("\x1b" "c\r");
  link->Type("\x1b");  // the caller's escape never ends anything
  EXPECT_EQ(Read(0, 0), "c");
}

TEST_F(ReadLineTest, TimeOutGivesMinusOneAfterItsSecondsEvenWhileTheCallerTypes) {
  for (int32_t timeout : {260, -260}) {
    SCOPED_TRACE(timeout);
    int64_t next_key = clock.MonotonicMs() + 1000;
    clock.on_idle = [&](int max_ms) {
      clock.Advance(max_ms);
      if (clock.MonotonicMs() >= next_key) {
        link->Type("a");
        next_key += 1000;
      }
    };
    int32_t start = ClockSeconds();
    EXPECT_EQ(Read(0, 0, 1, timeout), "-1");
    EXPECT_EQ(SecondsBetween(start, ClockSeconds()), 261);
    EXPECT_EQ(out.input_line, "-1");
    EXPECT_EQ(link->sent.find("\r\n"), std::string::npos);  // no line end after a time-out
    link->sent.clear();
    clock.on_idle = nullptr;
  }
}

TEST_F(ReadLineTest, StatusLineRefreshedAtSecondsZeroAndThirtyOnceEach) {
  clock.SetTime(12, 0, 29, 500);
  const int16_t kStale = 5000;  // what the refresh replaces
  caller.minutes_left = kStale;
  std::vector<int32_t> refreshed_at;
  clock.on_idle = [&](int max_ms) {
    if (caller.minutes_left != kStale) {
      refreshed_at.push_back(ClockSeconds() % 60);
      EXPECT_GE(caller.minutes_left, 499);  // 500 minutes less the door's first minute
      caller.minutes_left = kStale;
    }
    clock.Advance(max_ms);
  };
  EXPECT_EQ(Read(0, 0, 1, 31), "-1");
  EXPECT_EQ(refreshed_at, (std::vector<int32_t>{30, 0}));
}

TEST_F(ReadLineTest, OnlyAPassWithNothingToDoWaits) {
  SysopTypes("abc\r");
  EXPECT_EQ(Read(0, 0), "abc");
  EXPECT_EQ(clock.idle_waits, 0);

  link->Type("x");
  clock.on_idle = [&](int max_ms) {
    clock.Advance(max_ms);
    if (clock.idle_waits == 3) link->Type("\r");
  };
  EXPECT_EQ(Read(0, 0), "x");
  EXPECT_EQ(clock.idle_waits, 3);

  // A NUL takes nothing, and what came with it is not held back for a wait
  // (a telnet client's CR NUL on a raw link).
  clock.on_idle = nullptr;
  clock.idle_waits = 0;
  link->Type(std::string("\0a\r\0b\r", 6));
  EXPECT_EQ(Read(0, 0), "a");
  EXPECT_EQ(Read(0, 0), "b");
  EXPECT_EQ(clock.idle_waits, 0);
}

TEST_F(ReadLineTest, AnySysopKeyEndsTheIdleStretch) {
  // Idle for 200 seconds, then a key with no action: the keyboard time-out of
  // 240 seconds counts from that key, so the input's own time-out comes first.
  bool pressed = false;
  int32_t start = ClockSeconds();
  clock.on_idle = [&](int max_ms) {
    clock.Advance(max_ms);
    if (!pressed && SecondsBetween(start, ClockSeconds()) >= 200) {
      keys.Press(std::string("\0;", 2));  // F1
      pressed = true;
    }
  };
  EXPECT_EQ(Read(0, 0, 1, 300), "-1");
  EXPECT_EQ(link->sent, "");
}

TEST_F(ReadLineTest, WithoutKeysTheKeyboardTimeOutEndsTheCall) {
  int32_t start = ClockSeconds();
  int32_t last_wake = 0;
  clock.on_idle = [&](int max_ms) {
    clock.Advance(max_ms);
    last_wake = SecondsBetween(start, ClockSeconds());
  };
  EXPECT_THROW(Read(0, 0, 1, 300), ProgramEnded);
  EXPECT_EQ(last_wake, 241);  // the wait ended in the second whose pass ends the call
  EXPECT_NE(link->sent.find("Keyboard timeout after 4.0 minutes . . ."), std::string::npos);
  // Refreshes, the re-open windows and the time-out: a few waits, not one a second.
  EXPECT_LE(clock.idle_waits, 16);
}

// Each timed duty ends the idle wait in its own second, never later.
TEST_F(ReadLineTest, TheIdleWaitEndsAtEachTimedDuty) {
  struct Case {
    const char* name;
    int start_second;     // 12:00:ss.250
    int32_t timeout;      // the answer's
    int16_t local_mode;
    int time_left_entry;  // minutes
    int want_wake;        // seconds after the start: a wait ends then
    const char* sent;     // a text the duty sends, "" none
  } cases[] = {
      {"status refresh at second 30", 1, 0, 0, 500, 29, ""},
      {"status refresh at second 0", 31, 0, 0, 500, 29, ""},
      {"the answer's time-out", 1, 5, 0, 500, 6, ""},
      {"the first re-open window", 1, 0, 0, 500, 50, ""},
      {"the second re-open window", 1, 0, 0, 500, 110, ""},
      {"the time limit, at the refresh that finds it", 1, 0, 0, 2, 59,
       "Sorry, but your time has expired!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.SetTime(12, 0, c.start_second, 250);
    caller.time_left_entry = static_cast<int16_t>(c.time_left_entry);
    caller.minutes_left = static_cast<int16_t>(c.time_left_entry);
    caller.local_mode = c.local_mode;
    link->sent.clear();
    link->reapplies = 0;
    std::vector<int> wakes;
    int32_t start = ClockSeconds();
    int reapplies_at_wake = -1;
    clock.on_idle = [&](int max_ms) {
      clock.Advance(max_ms);
      int woke = SecondsBetween(start, ClockSeconds());
      wakes.push_back(woke);
      if (woke == c.want_wake && clock.Now().millisecond == 0) reapplies_at_wake = link->reapplies;
      if (woke >= c.want_wake + 1 && c.sent[0] == '\0') link->Type("\r");
    };
    try {
      Read(0, 0, 1, c.timeout);
    } catch (const ProgramEnded&) {
    }
    EXPECT_NE(std::find(wakes.begin(), wakes.end(), c.want_wake), wakes.end())
        << "a wait ends at the very start of the duty's second";
    if (c.sent[0] != '\0') {
      EXPECT_NE(link->sent.find(c.sent), std::string::npos);
    }
    if (c.want_wake == 50 || c.want_wake == 110) {
      EXPECT_GE(link->reapplies - reapplies_at_wake, 3) << "re-opened again and again in the window";
    }
    PurgeCallerInput();
    link->incoming.clear();
    if (!LinkIsOpen()) OpenLink();
  }
}

TEST_F(ReadLineTest, PromptIsShownWithColourCodesAndTheEchoFollowsIt) {
  caller.ansi_detected = -1;
  caller.ansi_mode = -1;
  keys.Press("s");
  EXPECT_EQ(ReadLine({.max_len = 1,
                      .echo_fg = 15,
                      .echo_bg = 1,
                      .auto_return = 1,
                      .prompt = "Pick ^X^> ",
                      .prompt_fg = 12,
                      .prompt_row = 19,
                      .prompt_col = 2}),
            "s");
  // "Pick X> " is 8 characters from column 2: the echo lands in column 10.
  EXPECT_EQ(RowText(19, 2, 10), "Pick X> s");
  EXPECT_EQ(console::Screen().At(19, 10).attr, 0x1f);  // 15 on 1
  EXPECT_NE(link->sent.find("\x1b[19;2f"), std::string::npos);
  EXPECT_NE(link->sent.find("\x1b[19;10f"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
