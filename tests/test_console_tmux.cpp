// The console on a real terminal: this test binary, started again inside a private
// tmux server at 80 x 25 with KESTREL_CONSOLE_DEMO set, draws a CP437 box, coloured
// text and the two status rows through the console, then shows every key it reads.
// The tests capture the pane and send it keys as a sysop would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/system/clock.h"
#include "platform/system/process.h"
#include "support/tmux_session.h"

namespace kestrel {
namespace {

// ---- The demo, run in the child ----

std::string Hex(const std::string& key) {
  std::string out;
  char buf[4];
  for (unsigned char c : key) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

void DrawDemo() {
  console::SetRegion(1, 25);
  console::PutText(2, 5, "\xDA" + std::string(20, '\xC4') + "\xBF", 15, 1);
  for (int r = 3; r <= 5; ++r) {
    console::PutText(r, 5, "\xB3", 15, 1);
    console::PutText(r, 6, std::string(20, ' '), 15, 1);
    console::PutText(r, 26, "\xB3", 15, 1);
  }
  console::PutText(4, 8, "Kestrel console", 14, 1);
  console::PutText(6, 5, "\xC0" + std::string(20, '\xC4') + "\xD9", 15, 1);
  console::PutText(7, 5, "\xB0\xB1\xB2\xDB \x18\x19\x1A\x1B \x03\x01", 7, 0);
  console::SetCursor(8, 1);
  console::Write("\x1b[1;31;40mBright red\x1b[0m \x1b[0;32;44mGreen on blue\x1b[0m ");
  console::Write("\x1b[5;33;40mBlinking brown\x1b[0m");
  console::PutText(24, 1, std::string(80, ' '), 0, 7);
  console::PutText(25, 1, std::string(80, ' '), 0, 7);
  console::PutText(24, 1, " 1", 14, 4);
  console::PutText(24, 3, " (38400) DEMO CALLER", 0, 7);
  console::PutText(25, 1, "G (12-22-26)  Sec(0)=110", 0, 7);
  console::PutText(25, 60, "HOME=Help", 0, 7);
  console::SetRegion(1, 23);
  console::SetCursor(12, 1);
  console::PutText(11, 1, "READY", 10, 0);
  console::Flush();
}

// Shows each key's bytes on row 12; "q" ends, "s" hands the terminal to a
// stand-in shell (a line on the plain terminal and one byte read) and takes it back.
void RunDemo() {
  std::signal(SIGHUP, SIG_IGN);  // as the door, which takes a hang-up as its own event
  console::Open(false);
  if (!console::HasTerminal()) std::_Exit(3);
  DrawDemo();
  int keys = 0;
  for (;;) {
    std::string key = ReadLocalKey();
    if (key.empty()) {
      console::Flush();
      if (!console::HasTerminal()) break;  // the pane was closed
      TheClock().IdleWait(100);
      continue;
    }
    if (key == "q") break;
    if (key == "s") {
      console::Suspend();
      const char msg[] = "\r\nSHELL-HAS-THE-TERMINAL\r\n";
      (void)!write(STDOUT_FILENO, msg, sizeof msg - 1);
      char b;
      (void)!read(STDIN_FILENO, &b, 1);
      console::Resume();
      continue;
    }
    ++keys;
    console::PutText(12, 1, std::string(80, ' '), 7, 0);
    console::PutText(12, 1, "KEY" + std::to_string(keys) + " " + Hex(key), 7, 0);
    console::Flush();
  }
  RunEndProcessCleanups();  // curses ends and the terminal is restored
  std::_Exit(0);
}

class DemoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("KESTREL_CONSOLE_DEMO") != nullptr) RunDemo();
  }
};
[[maybe_unused]] ::testing::Environment* const demo_environment =
    ::testing::AddGlobalTestEnvironment(new DemoEnvironment);

// ---- The tests, driving tmux ----

using kestrel::testing::HaveTmux;
using kestrel::testing::ShellOutput;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// One private tmux server running the demo; killed (only it) when the test ends.
class DemoPane {
 public:
  DemoPane() {
    socket_ = "kestrel-console-" + std::to_string(getpid());
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string cmd = Tmux() + " new-session -d -x 80 -y 25 -s demo \"env KESTREL_CONSOLE_DEMO=1 " +
                      "TERM=tmux-256color ASAN_OPTIONS=detect_leaks=0 " + self + "\" 2>&1";
    started_ = ShellOutput(cmd).empty();
    if (started_) ShellOutput(Tmux() + " set-option -t demo remain-on-exit on");
  }
  ~DemoPane() { ShellOutput(Tmux() + " kill-server >/dev/null 2>&1"); }

  bool started() const { return started_; }
  std::string Capture() { return ShellOutput(Tmux() + " capture-pane -p -t demo"); }
  // One row (1-based) with its colours as tmux's escapes, from a fresh colour state.
  std::string ColouredRow(int row) {
    std::string n = std::to_string(row - 1);
    std::string line = ShellOutput(Tmux() + " capture-pane -p -e -S " + n + " -E " + n + " -t demo");
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  void Keys(const std::string& keys) { ShellOutput(Tmux() + " send-keys -t demo " + keys); }
  // Waits (at most 10 s) for the pane to contain `text`; gives the last capture.
  std::string WaitFor(const std::string& text) {
    std::string screen;
    for (int i = 0; i < 200; ++i) {
      screen = Capture();
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return screen;
  }
  int PanePid() { return std::atoi(ShellOutput(Tmux() + " display-message -p -t demo '#{pane_pid}'").c_str()); }
  void KillServer() { ShellOutput(Tmux() + " kill-server >/dev/null 2>&1"); }
  bool Exited() { return ShellOutput(Tmux() + " display-message -p -t demo '#{pane_dead}'") == "1\n"; }

 private:
  std::string Tmux() const { return "tmux -u -f /dev/null -L " + socket_; }
  std::string socket_;
  bool started_ = false;
};

TEST(ConsoleInTmux, DrawsGlyphsColoursAndStatusRows) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  DemoPane pane;
  ASSERT_TRUE(pane.started());
  std::string screen = pane.WaitFor("READY");
  std::vector<std::string> rows = Lines(screen);
  ASSERT_GE(rows.size(), 25u) << screen;
  std::string bar;
  for (int i = 0; i < 20; ++i) bar += "─";
  EXPECT_EQ(rows[1], "    ┌" + bar + "┐") << screen;
  EXPECT_EQ(rows[2], "    │                    │");
  EXPECT_EQ(rows[3], "    │  Kestrel console   │");
  EXPECT_EQ(rows[5], "    └" + bar + "┘");
  EXPECT_EQ(rows[6], "    ░▒▓█ ↑↓→← ♥☺");
  EXPECT_EQ(rows[7], "Bright red Green on blue Blinking brown");
  EXPECT_EQ(rows[23].substr(0, 22), " 1 (38400) DEMO CALLER");
  EXPECT_EQ(rows[24].substr(0, 24), "G (12-22-26)  Sec(0)=110");
  EXPECT_EQ(rows[24].substr(59, 9), "HOME=Help");

  // tmux writes the colours in force before each run of cells.
  std::string row8 = pane.ColouredRow(8);
  EXPECT_NE(row8.find("\x1b[91m\x1b[40mBright red"), std::string::npos) << row8;
  EXPECT_NE(row8.find("\x1b[32m\x1b[44mGreen on blue"), std::string::npos) << row8;
  EXPECT_NE(row8.find("\x1b[5m\x1b[33mBlinking brown"), std::string::npos) << row8;
  EXPECT_NE(pane.ColouredRow(2).find("\x1b[97m\x1b[44m┌"), std::string::npos);
  std::string row24 = pane.ColouredRow(24);
  EXPECT_EQ(row24.rfind("\x1b[93m\x1b[41m 1\x1b[30m\x1b[47m (38400) DEMO CALLER", 0), 0u) << row24;
  std::string row25 = pane.ColouredRow(25);
  EXPECT_EQ(row25.rfind("\x1b[30m\x1b[47mG (12-22-26)", 0), 0u) << row25;
  EXPECT_EQ(row25.find("\x1b[", 10), std::string::npos) << row25;  // the whole row black on white
  pane.Keys("q");
}

TEST(ConsoleInTmux, KeysArriveAsPcCodes) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  DemoPane pane;
  ASSERT_TRUE(pane.started());
  ASSERT_NE(pane.WaitFor("READY").find("READY"), std::string::npos);
  struct Case {
    std::string tmux_key, shown;
  };
  const std::vector<Case> cases = {
      {"a", "61 "},     {"Enter", "0D "}, {"BSpace", "08 "}, {"F3", "00 3D "},  {"F10", "00 44 "},
      {"Up", "00 48 "}, {"Down", "00 50 "}, {"Left", "00 4B "}, {"Right", "00 4D "}, {"Home", "00 47 "},
      {"End", "00 4F "}, {"PPage", "00 49 "}, {"NPage", "00 51 "}, {"IC", "00 52 "}, {"DC", "00 53 "},
      {"F1", "00 3B "}, {"F5", "00 3F "}, {"F9", "00 43 "}, {"M-x", "00 2D "}, {"M-n", "00 31 "},
      {"M-q", "00 10 "}, {"Escape", "1B "}, {"é", "82 "}, {"C-c", "03 "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmux_key);
    pane.Keys("'" + c.tmux_key + "'");
    std::string want = "KEY" + std::to_string(++n) + " " + c.shown;
    want.pop_back();  // the capture drops trailing blanks
    std::string screen = pane.WaitFor("KEY" + std::to_string(n) + " ");
    std::vector<std::string> rows = Lines(screen);
    ASSERT_GE(rows.size(), 12u);
    EXPECT_EQ(rows[11], want);
  }
  pane.Keys("q");
}

TEST(ConsoleInTmux, SuspendHandsOverTheTerminalAndResumeRedraws) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  DemoPane pane;
  ASSERT_TRUE(pane.started());
  ASSERT_NE(pane.WaitFor("READY").find("READY"), std::string::npos);
  pane.Keys("s");
  std::string screen = pane.WaitFor("SHELL-HAS-THE-TERMINAL");
  EXPECT_NE(screen.find("SHELL-HAS-THE-TERMINAL"), std::string::npos);
  EXPECT_EQ(screen.find("Kestrel console"), std::string::npos) << screen;
  pane.Keys("x Enter");  // the terminal is back in the shell's line mode
  screen = pane.WaitFor("Kestrel console");
  EXPECT_NE(screen.find("Kestrel console"), std::string::npos) << screen;
  EXPECT_NE(screen.find("HOME=Help"), std::string::npos);
  pane.Keys("q");
  for (int i = 0; i < 100 && !pane.Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(pane.Exited());
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(ConsoleInTmux, AClosedTerminalEndsTheDrawingNotTheProgram) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  DemoPane pane;
  ASSERT_TRUE(pane.started());
  ASSERT_NE(pane.WaitFor("READY").find("READY"), std::string::npos);
  int pid = pane.PanePid();
  ASSERT_GT(pid, 0);
  pane.KillServer();
  // The demo ignores the hang-up signal; it leaves its loop only because the
  // console noticed the terminal had gone and went headless.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
  if (!gone) kill(pid, SIGKILL);
}

}  // namespace
}  // namespace kestrel
