// The sysop at the real door: the door's console is a pane of a private tmux server
// at 80 x 25 (the pane only holds the terminal; the door draws on it and reads its
// keys), the caller is the test on a socket, keeping its own screen from the bytes
// it receives. Function keys, the display switch, the chat and the real shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/door_harness.h"
#include "support/tmux_session.h"
#include "test_pcboard_fixtures.h"

namespace kestrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) out += c == 27 ? std::string("~") : std::string(1, c);
  return out;
}

// The minutes-left field of the status line (row 25, columns 71-73).
int MinutesShown(const std::vector<std::string>& rows) { return std::atoi(rows[24].substr(70, 3).c_str()); }

// A remote DOOR.SYS call with the console in the pane.
class SysopAtTheDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(pane.started());
    WriteDropFiles();
    // The sysop's shell says when it is ready, counting its runs, so that nothing
    // is typed at it while the door still holds the terminal.
    call.files.Write("shell.sh",
                     "#!/bin/sh\nn=$(cat .shells 2>/dev/null || echo 0); n=$((n+1)); echo $n > .shells\n"
                     "echo SHELL-READY-$n\nexec /bin/sh\n",
                     true);
    call.options.env = {{"KESTREL_CONSOLE", pane.tty()},
                        {"TERM", "tmux-256color"},
                        {"SHELL", call.files.dir() + "/shell.sh"}};
    ASSERT_TRUE(call.ToMainMenu()) << call.caller.seen;
    status_ = pane.WaitFor("HOME=Help");
    ASSERT_TRUE(Shows(status_, "HOME=Help"));
  }
  // The host's files of the call; a DOOR.SYS unless the fixture says otherwise.
  virtual void WriteDropFiles() { call.files.Write("DOOR.SYS", DoorSysText(60)); }
  // Waits for the caller to have `text` after offset `from`.
  bool CallerGets(const std::string& text, size_t from = 0) { return call.caller.WaitFor(text, 10000, from); }
  // Waits for the sysop's shell to prompt on the console, so that what is typed
  // next is the shell's and not the door's.
  bool ShellReady(int run) { return Shows(pane.WaitFor("SHELL-READY-" + std::to_string(run)), "SHELL-READY-" + std::to_string(run)); }
  bool CallerRowBecomes(int row, const std::string& text) {
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
      if (CallerRows(call.caller.seen)[static_cast<size_t>(row - 1)].rfind(text, 0) == 0) return true;
      call.caller.ReadFor(50);
    }
    return false;
  }
  // Reads until the door has been quiet for a while.
  void Settle() { call.caller.ReadFor(400); }

  ConsolePane pane;
  DoorCall call;
  std::vector<std::string> status_;
};

TEST_F(SysopAtTheDoor, TimeLevelAndFlagKeysThenF8WritesThemBack) {
  int before = MinutesShown(status_);
  pane.Keys("Up Up Up");
  auto rows = pane.WaitUntil([&](const auto& r) { return MinutesShown(r) >= before + 15; });
  EXPECT_EQ(MinutesShown(rows), before + 15) << rows[24];
  pane.Keys("Down");
  rows = pane.WaitUntil([&](const auto& r) { return MinutesShown(r) == before + 10; });
  EXPECT_EQ(MinutesShown(rows), before + 10) << rows[24];
  pane.Keys("Right Right Left");
  rows = pane.WaitFor(")=101");
  EXPECT_TRUE(Shows(rows, ")=101")) << rows[24];

  pane.Keys("Home");
  rows = pane.WaitFor("F10=Chat");
  EXPECT_EQ(rows[24].substr(0, 13), "  F3=Print[N]") << rows[24];
  pane.Keys("F3 F4 F7");
  rows = pane.WaitUntil([](const auto& r) { return r[24].size() > 46 && r[24][46] == 'Y'; });
  ASSERT_GT(rows[24].size(), 46u);
  EXPECT_EQ(rows[24][11], 'Y');
  EXPECT_EQ(rows[24][23], 'Y');
  EXPECT_EQ(rows[24][46], 'Y');
  pane.Keys("F4");
  rows = pane.WaitUntil([](const auto& r) { return r[24].size() > 23 && r[24][23] == 'N'; });
  EXPECT_EQ(rows[24][23], 'N');
  // On a DOOR.SYS call Alt-X leaves the flag but draws the status line again.
  pane.Keys("M-x");
  rows = pane.WaitFor("HOME=Help");
  EXPECT_TRUE(Shows(rows, "HOME=Help"));
  EXPECT_EQ(rows[23][73], ' ');

  size_t from = call.caller.seen.size();
  pane.Keys("F8");
  ASSERT_TRUE(CallerGets("reloads.", from)) << call.caller.seen.substr(from);
  EXPECT_NE(call.caller.seen.find("Thank you for using", from), std::string::npos);
  EXPECT_EQ(call.door.Wait(10000), 0);
  std::string minutes = call.files.Line("DOOR.SYS", 19);
  EXPECT_TRUE(minutes == "70" || minutes == "69") << minutes;
  EXPECT_EQ(call.files.Line("DOOR.SYS", 15), "101");
  EXPECT_EQ(call.files.Line("DOOR.SYS", 7), "Y") << "printer on";
  EXPECT_EQ(call.files.Line("DOOR.SYS", 8), "N") << "page bell flipped twice";
  EXPECT_EQ(call.files.Line("DOOR.SYS", 9), "Y") << "caller alarm on";
}

// The same call handed over by a PCBoard host: PCBOARD.SYS (sysop flag blank),
// PCBOARD.DAT beside it and the user file it names.
class SysopAtAPcboardCall : public SysopAtTheDoor {
 protected:
  void WriteDropFiles() override {
    call.files.Write("tarnwick.cfg", "PCBOARD.SYS\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\n");
    call.files.Write("PCBOARD.SYS", pcbtest::PcboardSys());
    call.files.Write("PCBOARD.DAT", pcbtest::PcboardDat(call.files.dir() + "/USERS"));
    call.files.Write("USERS", pcbtest::UserFile());
  }
  // Waits for the sysop flag's cell (row 24, column 74) to hold `c`.
  std::vector<std::string> FlagBecomes(char c) {
    return pane.WaitUntil([c](const auto& r) { return r[23].size() > 73 && r[23][73] == c; });
  }
};

TEST_F(SysopAtAPcboardCall, AltXAndAltNToggleTheSysopFlagThenF8WritesItBack) {
  ASSERT_GT(status_[23].size(), 74u) << status_[23];
  EXPECT_EQ(status_[23][73], ' ') << "the blank flag reads as empty";
  EXPECT_EQ(status_[23].substr(74, 5), "12:34") << status_[23];
  pane.Keys("M-x");
  auto rows = FlagBecomes('X');
  EXPECT_EQ(rows[23][73], 'X') << rows[23];
  pane.Keys("M-x");
  rows = FlagBecomes(' ');
  EXPECT_EQ(rows[23][73], ' ') << rows[23];
  pane.Keys("M-n");
  rows = FlagBecomes('N');
  EXPECT_EQ(rows[23][73], 'N') << rows[23];
  // Alt-X blanks only an "X": any other flag, "N" included, becomes "X".
  pane.Keys("M-x");
  rows = FlagBecomes('X');
  EXPECT_EQ(rows[23][73], 'X') << rows[23];
  EXPECT_EQ(rows[23].substr(74, 5), "12:34") << "the logon time stays beside the flag";
  std::string styled = pane.StyledRow(24);
  EXPECT_TRUE(std::regex_search(styled, std::regex("\x1b\\[([0-9;]*;)?5(;[0-9;]*)?mX")))
      << "the flag blinks: " << Escaped(styled);

  size_t from = call.caller.seen.size();
  pane.Keys("F8");
  ASSERT_TRUE(CallerGets("Thank you for using", from)) << call.caller.seen.substr(from);
  EXPECT_EQ(call.door.Wait(10000), 0);
  std::string sys = call.files.Read("PCBOARD.SYS");
  ASSERT_EQ(sys.size(), 128u);
  // The four toggles as read, the flag as last set, the error-corrected flag kept.
  EXPECT_EQ(sys.substr(0, 11), "-1 0 0-1X-1");
}

// A USERS.SYS call whose host files lie on a small filesystem of their own
// (root only: a mount namespace for the test and the door), which fills while
// the caller is at the menu. The door's own log and error file lie elsewhere.
class SysopAtAPcboardCallOnASmallDisk : public SysopAtTheDoor {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<pcbtest::SmallDisk>(call.files.dir() + "/host");
    if (!disk_->mounted()) GTEST_SKIP() << "a small filesystem needs root and mount namespaces";
    SysopAtTheDoor::SetUp();
  }
  void WriteDropFiles() override {
    const std::string host = call.files.dir() + "/host/";
    call.files.Write("tarnwick.cfg", host + "USERS.SYS\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\n");
    call.files.Write("host/PCBOARD.SYS", pcbtest::PcboardSys());
    call.files.Write("host/PCBOARD.DAT", pcbtest::PcboardDat(host + "USERS"));
    call.files.Write("host/USERS", pcbtest::UserFile());
    call.files.Write("host/USERS.SYS", pcbtest::UsersSys(1500));
  }
  std::unique_ptr<pcbtest::SmallDisk> disk_;
};

TEST_F(SysopAtAPcboardCallOnASmallDisk, AFullDiskAtTheWriteBackLeavesEveryHostFileAsItWas) {
  pane.Keys("Right");
  auto rows = pane.WaitFor(")=21 ");
  ASSERT_TRUE(Shows(rows, ")=21 ")) << rows[24];
  disk_->Fill();
  size_t from = call.caller.seen.size();
  pane.Keys("F8");
  ASSERT_TRUE(CallerGets("reloads.", from)) << call.caller.seen.substr(from);
  EXPECT_EQ(call.door.Wait(10000), 1) << "a full disk is a run-time error";
  EXPECT_EQ(call.files.Read("host/PCBOARD.SYS"), pcbtest::PcboardSys());
  EXPECT_EQ(call.files.Read("host/USERS.SYS"), pcbtest::UsersSys(1500));
  EXPECT_EQ(call.files.Read("host/USERS"), pcbtest::UserFile()) << "no new level without the new minutes";
  EXPECT_NE(call.files.Read("KESTRL.ERR").find("ERROR #  61 "), std::string::npos) << call.files.Read("KESTRL.ERR");
}

// The sysop's terminal held text of its own before the door started.
class SysopAtAUsedTerminal : public SysopAtTheDoor {
 protected:
  void WriteDropFiles() override {
    SysopAtTheDoor::WriteDropFiles();
    FILE* tty = std::fopen(pane.tty().c_str(), "w");
    ASSERT_NE(tty, nullptr);
    std::fputs("EARLIER-WORK-ON-THIS-TERMINAL\r\n", tty);
    std::fclose(tty);
    ASSERT_TRUE(Shows(pane.WaitFor("EARLIER-WORK"), "EARLIER-WORK"));
  }
};

TEST_F(SysopAtAUsedTerminal, TheShellStartsOnAClearedTerminal) {
  pane.Keys("F5");
  ASSERT_TRUE(ShellReady(1));
  auto rows = pane.Screen();
  EXPECT_FALSE(Shows(rows, "EARLIER-WORK")) << "what the terminal showed before the door";
  EXPECT_FALSE(Shows(rows, "HOME=Help")) << "the door's own screen";
  EXPECT_EQ(rows[0], "SHELL-READY-1");
  pane.Type("exit");
  pane.Keys("Enter");
  ASSERT_TRUE(CallerGets("I'm back. Thanks for waiting!"));
  call.caller.Send("\r");
  Settle();
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
}

TEST_F(SysopAtTheDoor, F9BlanksTheConsoleAndTheCallerNoticesNothing) {
  Settle();
  size_t seen = call.caller.seen.size();
  pane.Keys("F9");
  auto rows = pane.WaitUntil([](const auto& r) {
    for (const std::string& row : r)
      if (row.find_first_not_of(' ') != std::string::npos) return false;
    return true;
  });
  for (int r = 0; r < 25; ++r) EXPECT_EQ(rows[static_cast<size_t>(r)].find_first_not_of(' '), std::string::npos) << r;
  pane.Keys("F9");
  rows = pane.WaitFor("HOME=Help");
  for (int r = 0; r < 23; ++r) EXPECT_EQ(rows[static_cast<size_t>(r)].find_first_not_of(' '), std::string::npos) << r;
  EXPECT_TRUE(Shows(rows, "HOME=Help"));
  Settle();
  EXPECT_EQ(call.caller.seen.size(), seen) << call.caller.seen.substr(seen);
  // The call goes on as before.
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
}

TEST_F(SysopAtTheDoor, ChatBetweenBothSidesThenTheOldScreenAndTheAnswerGoesOn) {
  call.caller.Send("Q");  // typed, not yet sent with Enter
  ASSERT_TRUE(CallerGets("Q", call.caller.seen.size() - 1));
  Settle();
  std::vector<std::string> before = CallerRows(call.caller.seen);

  size_t from = call.caller.seen.size();
  pane.Keys("F10");
  ASSERT_TRUE(CallerGets("Sysop CHAT active at ", from));
  auto rows = pane.WaitFor("Sysop CHAT active at ");
  EXPECT_EQ(rows[0].substr(0, 21), "Sysop CHAT active at ");
  call.caller.Send("hello\r");
  rows = pane.WaitFor("hello");
  EXPECT_EQ(rows[2].substr(0, 5), "hello");
  pane.Type("hi there");
  pane.Keys("Enter");
  // Each typed character reaches the caller on its own, placed and coloured.
  ASSERT_TRUE(CallerRowBecomes(4, "hi there")) << Escaped(call.caller.seen.substr(from));
  EXPECT_NE(call.caller.seen.find("\x1b[4;4f\x1b[1;32;40mt", from), std::string::npos) << "in light green";
  EXPECT_EQ(CallerRows(call.caller.seen)[2].substr(0, 5), "hello");
  call.caller.Send("\x1b");  // the caller cannot end the chat
  Settle();
  EXPECT_EQ(call.caller.seen.find("Sysop CHAT ended", from), std::string::npos);
  pane.Keys("Escape");
  ASSERT_TRUE(CallerGets("Sysop CHAT ended at ", from));
  ASSERT_TRUE(CallerGets("ENTER", from));
  call.caller.Send("\r");
  Settle();
  std::vector<std::string> after = CallerRows(call.caller.seen);
  for (size_t r = 0; r < 23; ++r) EXPECT_EQ(after[r], before[r]) << "row " << r + 1;
  // The menu's answer still holds the Q typed before the chat.
  ASSERT_TRUE(call.Answer("\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
}

TEST_F(SysopAtTheDoor, ShellOnTheConsoleThenBackAndFromInsideAChat) {
  Settle();
  std::vector<std::string> before = CallerRows(call.caller.seen);
  size_t from = call.caller.seen.size();
  pane.Keys("F5");
  ASSERT_TRUE(CallerGets("Sysop has exited to DOS ...", from));
  ASSERT_TRUE(ShellReady(1));
  pane.Type("echo shell-$((40+2))");
  pane.Keys("Enter");
  auto rows = pane.WaitFor("shell-42");
  ASSERT_TRUE(Shows(rows, "shell-42")) << rows[0] << "\n" << rows[1];
  pane.Type("exit");
  pane.Keys("Enter");
  ASSERT_TRUE(CallerGets("I'm back. Thanks for waiting!", from));
  ASSERT_TRUE(CallerGets("ENTER", from));
  rows = pane.WaitFor("I'm back.");
  EXPECT_TRUE(Shows(rows, "HOME=Help")) << "the console is the door's again";
  call.caller.Send("\r");
  Settle();
  std::vector<std::string> after = CallerRows(call.caller.seen);
  for (size_t r = 0; r < 23; ++r) EXPECT_EQ(after[r], before[r]) << "row " << r + 1;
  rows = pane.WaitFor("Main Menu");
  EXPECT_TRUE(Shows(rows, "Main Menu"));

  // F5 inside a chat comes back to the chat.
  from = call.caller.seen.size();
  pane.Keys("F10");
  ASSERT_TRUE(CallerGets("Sysop CHAT active at ", from));
  pane.Keys("F5");
  ASSERT_TRUE(CallerGets("Sysop has exited to DOS ...", from));
  ASSERT_TRUE(ShellReady(2));
  pane.Type("exit");
  pane.Keys("Enter");
  ASSERT_TRUE(CallerGets("I'm back. Thanks for waiting!", from));
  ASSERT_TRUE(CallerGets("ENTER", call.caller.seen.find("I'm back", from)));
  call.caller.Send("\r");
  Settle();
  EXPECT_EQ(CallerRows(call.caller.seen)[0].substr(0, 21), "Sysop CHAT active at ");
  pane.Keys("Escape");
  ASSERT_TRUE(CallerGets("Sysop CHAT ended at ", from));
  call.caller.Send("\r");
  Settle();
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
}

}  // namespace
}  // namespace kestrel::testing
