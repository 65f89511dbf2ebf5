// The sysop's keys, the chat, the shell, the local display switch and the repaint,
// in a remote ANSI call on the scripted link. The caller's screen is kept by
// feeding every byte sent into a screen model of its own, as a terminal would.
#include "framework/sysop_controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "framework/input.h"
#include "framework/link.h"
#include "platform/console/ansi.h"
#include "platform/console/console.h"
#include "screen/display.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

using testing::KestrelTest;
using testing::ProgramEnded;

std::string Ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }
const std::string kEsc = "\x1b";

std::string LocalRow(int row, int col = 1, int len = 80) {
  std::string s;
  for (int i = 0; i < len; ++i) s += static_cast<char>(console::ReadCell(row, col + i).ch);
  return s;
}

bool LocalShows(const std::string& text) {
  for (int row = 1; row <= 25; ++row)
    if (LocalRow(row).find(text) != std::string::npos) return true;
  return false;
}

// Thrown by the idle hook when a test has run out of scripted events.
struct Stuck {};

class SysopTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    clock.SetTime(12, 0, 0);
    caller.local_mode = 0;
    caller.local_display = -1;
    caller.com_port = 1;
    caller.ansi_detected = -1;
    caller.ansi_mode = -1;
    caller.node_number = 1;
    caller.connect_speed = "38400";
    caller.user_name = "JOHN CALLER";
    caller.logon_time = "11:50";
    caller.logon_minute = 11 * 60 + 50;
    caller.door_start_minute = 11 * 60 + 55;
    caller.time_left_entry = 60;
    caller.minutes_left = 60;
    caller.security_level = 110;
    caller.drop_file_kind = kGtuserBbs;  // not written back at the end
    fw.door_name = "TARNWICK";
    fw.door_version = " 1.0";
    fw.board_name = "TEST BBS";
    fw.keyboard_timeout = 240;
    console::SetRegion(1, 23);
    OpenLink();
    ShowStatusLine();
    clock.on_idle = [this](int ms) { OnIdle(ms); };
  }

  // Each idle wait runs the next scripted event; with none left the time passes,
  // up to a bound after which the test is stuck rather than spinning for ever.
  void OnIdle(int ms) {
    if (!events_.empty()) {
      auto e = std::move(events_.front());
      events_.erase(events_.begin());
      e();
      return;
    }
    clock.Advance(ms);
    if (++idle_without_events_ > 20000) throw Stuck{};
  }
  void Then(std::function<void()> e) { events_.push_back(std::move(e)); }

  // The caller's terminal: 80 x 24, fed every byte sent so far.
  TextScreen& CallerScreen() {
    caller_screen_.SetRegion(1, 24);
    caller_ansi_.Feed(std::string_view(link->sent).substr(fed_));
    fed_ = link->sent.size();
    return caller_screen_;
  }
  std::string CallerRow(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += static_cast<char>(CallerScreen().At(row, c).ch);
    return s;
  }

  void Press(uint16_t code) {
    const SysopKey* key = FindSysopKey(code);
    ASSERT_NE(key, nullptr);
    key->action();
  }

  // Fills rows 1-23 of both screens with a recognisable pattern in several colours.
  void DrawPattern() {
    for (int row = 1; row <= 23; ++row) {
      int fg = row % 16, bg = row % 8;
      DisplayText("Row " + std::to_string(row) + " of the listing",
                  {.fg = fg, .bg = bg, .blink = row % 3 == 0, .row = row, .col = 1});
    }
  }

  std::vector<std::function<void()>> events_;
  int idle_without_events_ = 0;
  TextScreen caller_screen_;
  AnsiInterpreter caller_ansi_{caller_screen_};
  size_t fed_ = 0;
};

template <class Run>
int EndCode(Run run) {
  try {
    run();
  } catch (const ProgramEnded& e) {
    return e.code;
  }
  return -1;
}

TEST_F(SysopTest, TimeAndLevelKeys) {
  struct Case {
    std::string name;
    std::vector<uint16_t> keys;
    int time_adjust, level, minutes_left;
  };
  // 12:00, door started 11:55 with 60 minutes: 55 left before any key.
  const std::vector<Case> cases = {
      {"up three times gives 15 minutes", {0x4800, 0x4800, 0x4800}, -15, 110, 70},
      {"down takes 5", {0x5000}, 5, 110, 50},
      {"right raises the level", {0x4D00, 0x4D00}, 0, 112, 55},
      {"left lowers it", {0x4B00}, 0, 109, 55},
      {"down past the time left shows 0", {0x5000, 0x5000, 0x5000, 0x5000, 0x5000, 0x5000, 0x5000, 0x5000, 0x5000,
                                           0x5000, 0x5000, 0x5000},
       60, 110, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller.time_adjust = 0;
    caller.security_level = 110;
    for (uint16_t k : c.keys) Press(k);
    EXPECT_EQ(caller.time_adjust, c.time_adjust);
    EXPECT_EQ(caller.security_level, c.level);
    EXPECT_EQ(caller.minutes_left, c.minutes_left);
    // The status line shows the new values at once.
    EXPECT_EQ(LocalRow(25, 71, 3), (c.minutes_left < 10 ? "  " : " ") + std::to_string(c.minutes_left));
    EXPECT_NE(LocalRow(25).find(")=" + std::to_string(c.level) + " "), std::string::npos) << LocalRow(25);
  }
}

TEST_F(SysopTest, AdjustmentsStopAtTheEndOfTheirRange) {
  caller.time_adjust = -32766;
  Press(0x4800);
  EXPECT_EQ(caller.time_adjust, -32768);  // more time, never wrapped into less
  caller.security_level = 2147483647;
  Press(0x4D00);
  EXPECT_EQ(caller.security_level, 2147483647);
}

TEST_F(SysopTest, LegendFlagsAtColumns12_24_47) {
  struct Case {
    uint16_t key;
    int16_t* flag;
    int col;
  };
  const std::vector<Case> cases = {
      {0x3D00, &caller.printer_on, 12}, {0x3E00, &caller.page_bell, 24}, {0x4100, &caller.caller_alarm, 47}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.col);
    *c.flag = 0;
    Press(c.key);
    EXPECT_EQ(*c.flag, -1);
    EXPECT_EQ(out.help_shown, 1);
    EXPECT_EQ(console::ReadCell(25, c.col).ch, 'Y');
    EXPECT_EQ(LocalRow(25, 1, 10), "  F3=Print");
    Press(c.key);
    EXPECT_EQ(*c.flag, 0);
    EXPECT_EQ(out.help_shown, 1);  // still the legend, redrawn with the new letter
    EXPECT_EQ(console::ReadCell(25, c.col).ch, 'N');
    *c.flag = 5;  // anything but -1 counts as off
    Press(c.key);
    EXPECT_EQ(*c.flag, -1);
  }
}

TEST_F(SysopTest, HomeShowsTheLegendAndBack) {
  std::string status = LocalRow(25);
  Press(0x4700);
  EXPECT_EQ(out.help_shown, 1);
  EXPECT_EQ(LocalRow(25, 1, 10), "  F3=Print");
  Press(0x4700);
  EXPECT_EQ(out.help_shown, 0);
  EXPECT_EQ(LocalRow(25), status);
}

TEST_F(SysopTest, AltXAndAltNOnlyChangeThePcboardFlag) {
  struct Case {
    std::string name;
    int16_t kind;
    std::vector<uint16_t> keys;
    std::string flag;
  };
  const std::vector<Case> cases = {
      {"DOOR.SYS call: unchanged", kDoorSys, {0x2D00}, ""},
      {"PCBOARD.SYS: X", kPcboardSys, {0x2D00}, "X"},
      {"PCBOARD.SYS: X twice is blank", kPcboardSys, {0x2D00, 0x2D00}, " "},
      {"USERS.SYS: N replaces X", kUsersSys, {0x2D00, 0x3100}, "N"},
      {"N twice is blank", kPcboardSys, {0x3100, 0x3100}, " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller.drop_file_kind = c.kind;
    caller.pcb_sysop_flag = "";
    Press(0x4700);  // the legend up: the status line must be drawn again over it
    ASSERT_EQ(out.help_shown, 1);
    for (uint16_t k : c.keys) Press(k);
    EXPECT_EQ(caller.pcb_sysop_flag, c.flag);
    EXPECT_EQ(out.help_shown, 0);
    EXPECT_EQ(LocalRow(25, 60, 9), "HOME=Help");
    if (c.kind != kDoorSys) {
      EXPECT_EQ(console::ReadCell(24, 74).ch, static_cast<uint8_t>(c.flag[0]));
    }
  }
}

TEST_F(SysopTest, KeysNotInTheTableDoNothing) {
  for (uint16_t code : {0x3B00, 0x3C00, 0x4000, 0x4900, 0x0041, 0x000D, 0x0000}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(FindSysopKey(code), nullptr);
  }
}

TEST_F(SysopTest, EscOutsideAChatDoesNothing) {
  out.input_line = "abc";
  Press(27);
  EXPECT_EQ(out.input_line, "abc");
}

TEST_F(SysopTest, F8EndsTheCallWithTheGoodbye) {
  EXPECT_EQ(EndCode([&] { Press(0x4200); }), 0);
  EXPECT_NE(link->sent.find("Thank you for using"), std::string::npos);
  EXPECT_FALSE(link->is_open);
}

TEST_F(SysopTest, KeysWorkFromInsideReadLine) {
  // Three Up keys while an answer waits, then the caller's Enter.
  keys.Press(Ext(0x48));
  keys.Press(Ext(0x48));
  keys.Press(Ext(0x48));
  Then([&] { link->Type("ok\r"); });
  EXPECT_EQ(ReadLine({.max_len = 10}), "ok");
  EXPECT_EQ(caller.time_adjust, -15);
  EXPECT_EQ(LocalRow(25, 71, 3), " 70");
}

TEST_F(SysopTest, F9BlanksTheLocalScreenAndBringsBackOnlyTheStatusLine) {
  DisplayText("before", {.row = 5, .col = 1});
  link->sent.clear();
  Press(0x4300);
  EXPECT_EQ(caller.local_display, 0);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(LocalRow(row), std::string(80, ' ')) << row;
  EXPECT_FALSE(console::Screen().cursor_visible);
  DisplayText("while blank", {.row = 6, .col = 1});
  EXPECT_FALSE(LocalShows("while blank"));
  Press(0x4300);
  EXPECT_EQ(caller.local_display, -1);
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(LocalRow(row), std::string(80, ' ')) << row;
  EXPECT_EQ(LocalRow(25, 60, 9), "HOME=Help");
  EXPECT_EQ(console::ReadCell(25, 60).attr, 0x70);
  EXPECT_TRUE(console::Screen().cursor_visible);
  EXPECT_EQ(console::Screen().region_bottom, 23);
  // The caller got only the text written in between, as without F9.
  EXPECT_EQ(link->sent, "\x1b[6;1f\x1b[0;37;40mwhile blank\x1b[0m");
}

TEST_F(SysopTest, ChatGivesBackTheMinutesByTheClocksMinuteChanges) {
  struct Case {
    int h0, m0, s0, h1, m1, s1, minutes;
  };
  const std::vector<Case> cases = {
      {23, 59, 0, 0, 2, 0, 3},   // across midnight
      {10, 0, 59, 10, 1, 1, 1},  // two seconds, one minute change
      {10, 0, 1, 10, 0, 59, 0},  // most of a minute, no change
      {12, 0, 0, 12, 30, 0, 30},
  };
  fw.keyboard_timeout = 7200;
  caller.time_left_entry = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.h0 << ":" << c.m0 << ":" << c.s0 << " to " << c.h1 << ":" << c.m1
                                    << ":" << c.s1);
    clock.SetTime(c.h0, c.m0, c.s0);
    caller.door_start_minute = static_cast<int16_t>(c.h0 * 60 + c.m0);
    caller.time_adjust = 0;
    Then([&] {
      clock.SetTime(c.h1, c.m1, c.s1);
      keys.Press(kEsc);
    });
    Then([&] { link->Type("\r"); });  // the continue prompt after the chat
    ChatMode();
    EXPECT_EQ(caller.time_adjust, -c.minutes);
    EXPECT_EQ(input.in_chat, 0);
    EXPECT_TRUE(events_.empty());
  }
}

TEST_F(SysopTest, ChatBetweenBothSidesThenTheOldScreenAndTheInterruptedAnswer) {
  DrawPattern();
  std::vector<std::string> before;
  link->Type("ab");
  Then([&] {
    for (int row = 1; row <= 23; ++row) before.push_back(CallerRow(row));
    keys.Press(Ext(0x44));  // F10 while "ab" waits
  });
  Then([&] { link->Type("hi\r"); });
  Then([&] {
    EXPECT_EQ(input.in_chat, 1);
    EXPECT_EQ(CallerRow(1).substr(0, 26), "Sysop CHAT active at 12:00");
    EXPECT_EQ(LocalRow(1, 1, 26), "Sysop CHAT active at 12:00");
    EXPECT_EQ(CallerScreen().At(1, 1).attr, 0x0F);
    EXPECT_EQ(CallerRow(3).substr(0, 3), "hi ");
    EXPECT_EQ(CallerScreen().At(3, 1).attr, 0x0A);  // light green on both screens
    EXPECT_EQ(console::ReadCell(3, 1), (Cell{'h', 0x0A}));
    link->Type(kEsc);  // the caller's Esc does not end the chat
  });
  Then([&] {
    EXPECT_EQ(input.in_chat, 1);
    keys.Press("y");
    keys.Press("o");
  });
  Then([&] {
    EXPECT_EQ(CallerRow(4).substr(0, 3), "yo ");
    EXPECT_EQ(console::ReadCell(4, 2), (Cell{'o', 0x0A}));
    keys.Press(kEsc);
  });
  Then([&] {
    EXPECT_EQ(input.in_chat, 0);
    EXPECT_NE(link->sent.find("Sysop CHAT ended at 12:00"), std::string::npos);
    EXPECT_NE(link->sent.find("ENTER"), std::string::npos);  // the continue prompt
    link->Type("\r");
  });
  Then([&] {
    // Back in the interrupted answer: the caller's screen is the one before the chat.
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(CallerRow(row), before[static_cast<size_t>(row - 1)]) << row;
    link->Type("c\r");
  });
  EXPECT_EQ(ReadLine({.max_len = 20}), "abc");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(caller.time_adjust, 0);
}

TEST_F(SysopTest, F10InsideAChatDoesNothing) {
  Then([&] {
    keys.Press(Ext(0x44));
    keys.Press(kEsc);
  });
  Then([&] { link->Type("\r"); });
  ChatMode();
  size_t first = link->sent.find("Sysop CHAT active");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(link->sent.find("Sysop CHAT active", first + 1), std::string::npos);
}

TEST_F(SysopTest, ChatWithTheLocalDisplayOffShowsLocallyAndBlanksAgain) {
  Press(0x4300);
  ASSERT_EQ(caller.local_display, 0);
  Then([&] {
    EXPECT_TRUE(LocalShows("Sysop CHAT active at "));
    keys.Press(kEsc);
  });
  Then([&] { link->Type("\r"); });
  ChatMode();
  EXPECT_EQ(caller.local_display, 0);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(LocalRow(row), std::string(80, ' ')) << row;
  EXPECT_NE(link->sent.find("Sysop CHAT ended at "), std::string::npos);
}

TEST_F(SysopTest, ChatInWhichNobodyTypesEndsTheCall) {
  fw.keyboard_timeout = 240;
  EXPECT_EQ(EndCode([&] { ChatMode(); }), 0);
  EXPECT_NE(link->sent.find("Keyboard timeout"), std::string::npos);
  EXPECT_EQ(caller.time_adjust, 0);  // the chat's minutes are not given back
}

TEST_F(SysopTest, ShellTellsTheCallerAndGivesTheScreenBack) {
  DrawPattern();
  std::vector<std::string> before;
  for (int row = 1; row <= 23; ++row) before.push_back(CallerRow(row));
  out.input_line = "partial";
  int32_t before_shell = ClockSeconds();
  Then([&] {
    clock.Advance(5000);
    link->Type("\r");
  });
  fw.last_key_time = 0;
  DosShell();  // no console terminal here: the shell returns at once
  size_t away = link->sent.find("Sysop has exited to DOS ...");
  size_t back = link->sent.find("I'm back. Thanks for waiting!");
  ASSERT_NE(away, std::string::npos);
  ASSERT_NE(back, std::string::npos);
  EXPECT_LT(away, back);
  EXPECT_EQ(fw.last_key_time, before_shell);
  EXPECT_EQ(out.input_line, "partial");
  EXPECT_EQ(caller.time_adjust, 0);
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(CallerRow(row), before[static_cast<size_t>(row - 1)]) << row;
}

TEST_F(SysopTest, ShellInsideAChatReturnsToTheChat) {
  DrawPattern();
  std::vector<std::string> before;
  for (int row = 1; row <= 23; ++row) before.push_back(CallerRow(row));
  Then([&] { link->Type("hello\r"); });
  Then([&] { keys.Press(Ext(0x3F)); });  // F5 in the chat
  Then([&] { link->Type("\r"); });       // the shell's continue prompt
  Then([&] {
    EXPECT_EQ(input.in_chat, 1);
    EXPECT_EQ(CallerRow(1).substr(0, 21), "Sysop CHAT active at ");
    EXPECT_EQ(CallerRow(3).substr(0, 6), "hello ");
    EXPECT_EQ(LocalRow(3, 1, 6), "hello ");
    keys.Press(kEsc);
  });
  Then([&] { link->Type("\r"); });  // the chat's continue prompt
  ChatMode();
  EXPECT_TRUE(events_.empty());
  const std::string& sent = link->sent;
  size_t chat = sent.find("Sysop CHAT active"), away = sent.find("Sysop has exited to DOS");
  size_t back = sent.find("I'm back."), ended = sent.find("Sysop CHAT ended");
  ASSERT_NE(ended, std::string::npos);
  EXPECT_LT(chat, away);
  EXPECT_LT(away, back);
  EXPECT_LT(back, ended);
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(CallerRow(row), before[static_cast<size_t>(row - 1)]) << row;
}

TEST_F(SysopTest, RepaintSendsRows1To23AsSaved) {
  ScreenImage image{};
  for (int i = 0; i < 2000; ++i) {
    int row = i / 80 + 1, col = i % 80 + 1;
    uint8_t ch = static_cast<uint8_t>('!' + (row * 3 + col) % 90);
    // Runs of four cells share a colour; blink on some (not the very first run:
    // the clear before the repaint leaves bold on, and a dim colour's blinking
    // form does not reset it, on the caller's terminal as on any).
    uint8_t attr = static_cast<uint8_t>(((col / 4 + row) % 16) | (((col / 8) % 8) << 4) |
                                        ((col / 4) % 5 == 1 ? 0x80 : 0));
    image[static_cast<size_t>(i)] = static_cast<uint16_t>(ch | attr << 8);
  }
  image[80 + 4] = 0x8C00;  // row 2, column 5: character 0, blinking light red on black
  RepaintScreen(image);
  TextScreen& seen = CallerScreen();
  for (int row = 1; row <= 23; ++row) {
    for (int col = 1; col <= 80; ++col) {
      uint16_t cell = image[static_cast<size_t>((row - 1) * 80 + col - 1)];
      Cell want{static_cast<uint8_t>(cell & 0xFF), static_cast<uint8_t>(cell >> 8)};
      SCOPED_TRACE(::testing::Message() << row << "," << col);
      ASSERT_EQ(seen.At(row, col), want);
      ASSERT_EQ(console::ReadCell(row, col), want);
    }
  }
  EXPECT_EQ(LocalRow(25, 60, 9), "HOME=Help");  // rows 24-25 stay the status line
  const std::string nul_cell("\x1b[1;31;40m\x1b[5;31;40m\0\x1b[0m", 23);
  EXPECT_NE(link->sent.find(nul_cell), std::string::npos);
}

}  // namespace
}  // namespace kestrel
