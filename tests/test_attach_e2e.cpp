// The sysop at a headless door: the door runs with no console on a socket-pair
// caller link, and `tarnwick --attach` runs in a pane of a private tmux server
// at 80 x 25. What the pane shows, the keys typed there, the caller's side, the
// socket on disk, and what other users get.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/attach/share_protocol.h"
#include "platform/system/system.h"
#include "support/door_harness.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A pane's rows as one text: a line longer than the pane goes on in the next row.
std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& r : rows) text += r;
  return text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A private tmux server; each session is one 80 x 25 terminal, kept on screen
// after its program ends so its last words can be read.
class Panes {
 public:
  Panes() {
    static int serial = 0;
    socket_ = "kestrel-attach-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  }
  ~Panes() { ShellOutput(Tmux() + " kill-server >/dev/null 2>&1"); }

  // `command` runs in a shell that stays after it: its exit status shows as
  // "EXIT=n" below its last words (a dead pane would lose them). Run as a child
  // of that shell, not of tmux, which would continue a stopped program at once.
  // The command must hold no single quote.
  bool Open(const std::string& name, const std::string& command) {
    return ShellOutput(Tmux() + " new-session -d -x 80 -y 25 -s " + name + " '" + command +
                 "; echo EXIT=$?; exec sleep 600' 2>&1")
        .empty();
  }
  // The program's process: the child of the pane's shell.
  pid_t Program(const std::string& name) {
    return std::atoi(ShellOutput("pgrep -P " + Query(name, "#{pane_pid}")).c_str());
  }
  std::string Query(const std::string& name, const std::string& format) {
    return Trimmed(ShellOutput(Tmux() + " display-message -p -t " + name + " '" + format + "'"));
  }
  std::vector<std::string> Screen(const std::string& name) {
    return PaneRows(ShellOutput(Tmux() + " capture-pane -p -t " + name));
  }
  // One row (1-based) with its colours as SGR sequences.
  std::string StyledRow(const std::string& name, int row) {
    std::string r = std::to_string(row - 1);
    return ShellOutput(Tmux() + " capture-pane -e -p -t " + name + " -S " + r + " -E " + r);
  }
  void Keys(const std::string& name, const std::string& keys) { ShellOutput(Tmux() + " send-keys -t " + name + " " + keys); }
  void Type(const std::string& name, const std::string& text) {
    ShellOutput(Tmux() + " send-keys -t " + name + " -l '" + text + "'");
  }
  // Waits (at most 15 s) until the pane shows `text`; gives the last screen.
  std::vector<std::string> WaitFor(const std::string& name, const std::string& text) {
    std::vector<std::string> rows;
    for (auto end = Clock::now() + std::chrono::seconds(15); Clock::now() < end;) {
      rows = Screen(name);
      if (Shows(rows, text)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return rows;
  }
  // The exit status once the program has ended, -1 when it did not within 15 s.
  int WaitEnd(const std::string& name) {
    auto rows = WaitFor(name, "EXIT=");
    for (const std::string& r : rows)
      if (size_t at = r.find("EXIT="); at != std::string::npos) return std::atoi(r.c_str() + at + 5);
    return -1;
  }

 private:
  std::string Tmux() const { return "tmux -u -f /dev/null -L " + socket_; }
  std::string socket_;
};

// Digits outside escape sequences become '#': the clock and the minutes of two
// doors started a moment apart may differ, their layout and colours may not.
std::string DigitsMasked(const std::string& styled) {
  std::string out;
  bool in_escape = false;
  for (char c : styled) {
    if (c == 27) in_escape = true;
    out += (!in_escape && c >= '0' && c <= '9') ? '#' : c;
    if (in_escape && c == 'm') in_escape = false;
  }
  return out;
}

class AttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(call.ToMainMenu()) << call.caller.seen;
    run_dir = call.files.dir() + "/run";
    socket_path = run_dir + "/node1.sock";
    ASSERT_TRUE(Exists(socket_path));
  }
  std::string Viewer(const std::string& args = "1", const std::string& env = "") const {
    return "env KESTREL_RUN_DIR=" + run_dir + " TERM=tmux-256color ASAN_OPTIONS=detect_leaks=0 " + env +
           call.options.binary + " --attach " + args;
  }
  bool Attach(const std::string& name = "viewer", const std::string& env = "") {
    return panes.Open(name, Viewer("1", env)) && Shows(panes.WaitFor(name, "HOME=Help"), "HOME=Help");
  }
  // True when the caller received nothing for a while.
  bool CallerQuiet() {
    size_t before = call.caller.seen.size();
    call.caller.ReadFor(400);
    return call.caller.seen.size() == before;
  }
  int MinutesShown(const std::string& name) { return std::atoi(panes.Screen(name)[24].substr(70, 3).c_str()); }

  DoorCall call;
  Panes panes;
  std::string run_dir, socket_path;
};

TEST_F(AttachTest, ShowsTheScreenCellForCellAsTheLocalConsoleDoes) {
  // The same call at a door whose console is a pane of its own.
  ASSERT_TRUE(panes.Open("local", "sleep 600"));
  DoorCall local;
  local.options.env = {{"KESTREL_CONSOLE", panes.Query("local", "#{pane_tty}")}, {"TERM", "tmux-256color"}};
  ASSERT_TRUE(local.ToMainMenu());
  ASSERT_TRUE(Shows(panes.WaitFor("local", "HOME=Help"), "HOME=Help"));
  ASSERT_TRUE(Attach());

  auto rows = panes.Screen("viewer");
  ASSERT_TRUE(Shows(rows, "Main Menu")) << rows[0];
  ASSERT_TRUE(Shows(rows, "Ada Caller"));
  for (int row = 1; row <= 25; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    std::string mine = panes.StyledRow("viewer", row), theirs = panes.StyledRow("local", row);
    if (row >= 24) {
      mine = DigitsMasked(mine);
      theirs = DigitsMasked(theirs);
    }
    EXPECT_EQ(mine, theirs);
  }
  EXPECT_EQ(panes.Query("viewer", "#{cursor_x},#{cursor_y},#{cursor_flag}"),
            panes.Query("local", "#{cursor_x},#{cursor_y},#{cursor_flag}"));
}

TEST_F(AttachTest, SysopKeysActAndF8EndsTheCallWithTheMinutesWrittenBack) {
  ASSERT_TRUE(Attach());
  int before = MinutesShown("viewer");
  panes.Keys("viewer", "Up");
  auto rows = panes.WaitFor("viewer", std::to_string(before + 5) + " ");
  EXPECT_EQ(MinutesShown("viewer"), before + 5) << rows[24];
  panes.Keys("viewer", "Home");
  rows = panes.WaitFor("viewer", "F10=Chat");
  EXPECT_EQ(rows[24].substr(0, 13), "  F3=Print[N]") << rows[24];
  panes.Keys("viewer", "F3");
  rows = panes.WaitFor("viewer", "F3=Print[Y]");
  EXPECT_TRUE(Shows(rows, "F3=Print[Y]")) << rows[24];
  panes.Keys("viewer", "Home");
  rows = panes.WaitFor("viewer", "HOME=Help");
  int shown = MinutesShown("viewer");

  panes.Keys("viewer", "F8");
  EXPECT_EQ(call.door.Wait(10000), 0);
  int written = std::atoi(call.files.Line("DOOR.SYS", 19).c_str());
  EXPECT_TRUE(written == shown || written == shown - 1) << written << " written, " << shown << " shown";
  EXPECT_GE(written, before + 4) << "the 5 minutes given reached the drop file";
  rows = panes.WaitFor("viewer", "node 1 has ended");
  EXPECT_TRUE(Shows(rows, "node 1 has ended"));
  EXPECT_FALSE(Exists(socket_path));
}

TEST_F(AttachTest, ChatBothWaysASecondViewerRefusedAndDetachLeavesTheCallerAlone) {
  ASSERT_TRUE(Attach());
  size_t from = call.caller.seen.size();
  panes.Keys("viewer", "F10");
  ASSERT_TRUE(call.caller.WaitFor("Sysop CHAT active at ", 10000, from));
  ASSERT_TRUE(Shows(panes.WaitFor("viewer", "Sysop CHAT active at "), "Sysop CHAT active at "));
  panes.Type("viewer", "hello caller");
  panes.Keys("viewer", "Enter");
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    if (CallerRows(call.caller.seen)[2].rfind("hello caller", 0) == 0) break;
    call.caller.ReadFor(50);
  }
  EXPECT_EQ(CallerRows(call.caller.seen)[2].substr(0, 12), "hello caller");
  call.caller.Send("hi sysop\r");
  auto rows = panes.WaitFor("viewer", "hi sysop");
  EXPECT_EQ(rows[3].substr(0, 8), "hi sysop");
  // Typed in a UTF-8 terminal: each character as its CP437 byte, '?' where the
  // code page has none; the input takes no byte above 127, so the letters with
  // accents stay out of the line as they do from a caller.
  panes.Type("viewer", "caf\u00e9 \u00bd price \u2014 ok?");
  panes.Keys("viewer", "Enter");
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    if (CallerRows(call.caller.seen)[4].find("ok?") != std::string::npos) break;
    call.caller.ReadFor(50);
  }
  EXPECT_EQ(CallerRows(call.caller.seen)[4].substr(0, 16), "caf  price ? ok?");
  panes.Keys("viewer", "Escape");
  ASSERT_TRUE(call.caller.WaitFor("Sysop CHAT ended at ", 10000, from));
  ASSERT_TRUE(call.caller.WaitFor("to Continue", 10000, from));
  from = call.caller.seen.size();
  call.caller.Send("\r");
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    if (Shows(CallerRows(call.caller.seen), "Main Menu")) break;
    call.caller.ReadFor(50);
  }
  ASSERT_TRUE(Shows(CallerRows(call.caller.seen), "Main Menu")) << "the caller has the menu again";
  ASSERT_TRUE(Shows(panes.WaitFor("viewer", "Main Menu"), "Main Menu"));

  // A second sysop is told why and the first one stays attached.
  call.caller.ReadFor(300);
  ASSERT_TRUE(panes.Open("second", Viewer()));
  EXPECT_EQ(panes.WaitEnd("second"), 1);
  rows = panes.Screen("second");
  EXPECT_TRUE(Shows(rows, "another sysop is attached to node 1")) << rows[0];
  EXPECT_FALSE(Shows(rows, "Main Menu"));
  EXPECT_TRUE(CallerQuiet()) << "the caller got bytes because a viewer was refused";

  panes.Keys("viewer", "C-]");
  EXPECT_EQ(panes.WaitEnd("viewer"), 0);
  EXPECT_TRUE(Shows(panes.Screen("viewer"), "detached from node 1; the door goes on"));
  EXPECT_TRUE(CallerQuiet()) << "the caller got bytes because the viewer went";
  from = call.caller.seen.size();
  call.caller.Send("S\r");
  EXPECT_TRUE(call.caller.WaitFor(kFilePrompt, 10000, from));
  EXPECT_TRUE(call.door.Running());
}

TEST_F(AttachTest, F5RunsTheSysopsShellInTheViewersTerminalWhileTheCallerWaits) {
  call.files.Write("shell.sh", "#!/bin/sh\necho SHELL-IN-$(pwd)\nexec /bin/sh\n", true);
  ASSERT_TRUE(Attach("viewer", "SHELL=" + call.files.dir() + "/shell.sh "));
  size_t from = call.caller.seen.size();
  panes.Keys("viewer", "F5");
  ASSERT_TRUE(call.caller.WaitFor("Sysop has exited to DOS", 10000, from));
  auto rows = panes.WaitFor("viewer", "SHELL-IN-");
  EXPECT_TRUE(Shows(rows, "SHELL-IN-" + call.files.dir())) << rows[0] << " (started in the door's directory)";
  panes.Type("viewer", "exit");
  panes.Keys("viewer", "Enter");
  ASSERT_TRUE(call.caller.WaitFor("I'm back. Thanks for waiting!", 10000, from));
  rows = panes.WaitFor("viewer", "I'm back. Thanks for waiting!");
  EXPECT_TRUE(Shows(rows, "I'm back. Thanks for waiting!"));
  EXPECT_TRUE(Shows(rows, "HOME=Help")) << "the viewer draws the whole screen again";
}

TEST_F(AttachTest, AnotherUserIsRefusedWithOrWithoutLeaveToPassFileModes) {
  struct stat dir {}, sock {};
  ASSERT_EQ(lstat(run_dir.c_str(), &dir), 0);
  ASSERT_EQ(lstat(socket_path.c_str(), &sock), 0);
  EXPECT_TRUE(S_ISDIR(dir.st_mode));
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(sock.st_mode));
  EXPECT_EQ(sock.st_mode & 07777, 0600u);

  if (geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
  if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  const std::string override_caps = " --inh-caps +dac_override --ambient-caps +dac_override";
  bool caps_work = std::system((as_nobody + override_caps + " true >/dev/null 2>&1").c_str()) == 0;
  struct Case {
    const char* name;
    std::string caps;
    const char* told;
  } cases[] = {
      {"file modes", "", "Permission denied"},
      {"peer credentials", override_caps, "only the door's own user or root may attach"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.caps.empty() && !caps_work) {
      ADD_FAILURE() << "setpriv could not keep CAP_DAC_OVERRIDE for nobody";
      continue;
    }
    std::string pane = "nobody" + std::to_string(++n);
    call.caller.ReadFor(200);
    ASSERT_TRUE(panes.Open(pane, as_nobody + c.caps + " " + Viewer()));
    EXPECT_EQ(panes.WaitEnd(pane), 1);
    auto rows = panes.Screen(pane);
    EXPECT_NE(Joined(rows).find(c.told), std::string::npos) << rows[0] << "\n" << rows[1];
    EXPECT_FALSE(Shows(rows, "Main Menu"));
    EXPECT_FALSE(Shows(rows, "HOME=Help"));
    EXPECT_TRUE(CallerQuiet());
  }
  // The door's own user still gets in.
  EXPECT_TRUE(Attach());
}

// Only a whole decimal number in range names a node: a number that wraps
// around to a running node's attaches nothing.
TEST_F(AttachTest, TakesANodeNumberOnlyWholeAndInRange) {
  struct Case {
    const char* word;
    bool node;
  } cases[] = {{"4294967297", false}, {"65537", false}, {"32768", false}, {"99999999999999999999", false},
               {"-1", false},         {"+1", false},    {"1x", false},    {"0x1", false},
               {"1", true},           {"0001", true},   {"32767", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    int status = 0;
    // No terminal: a node number is taken and then refused for want of one.
    std::string out = ShellOutput(Viewer(c.word) + " </dev/null 2>&1", &status);
    if (c.node) {
      EXPECT_NE(out.find("needs a terminal"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("usage: tarnwick --attach [NODE]"), std::string::npos) << out;
      EXPECT_EQ(out.find("needs a terminal"), std::string::npos) << out;
    }
  }
  EXPECT_TRUE(CallerQuiet());
}

TEST_F(AttachTest, AStoppedViewerCatchesUpAndAKilledOneIsDropped) {
  ASSERT_TRUE(Attach());
  pid_t viewer = panes.Program("viewer");
  ASSERT_GT(viewer, 0);
  ASSERT_EQ(kill(viewer, SIGSTOP), 0);
  size_t from = call.caller.seen.size();
  call.caller.Send("S\r");
  ASSERT_TRUE(call.caller.WaitFor(kFilePrompt, 10000, from));
  for (int i = 0; i < 5; ++i) {
    from = call.caller.seen.size();
    call.caller.Send("R\r");
    ASSERT_TRUE(call.caller.WaitFor(kFilePrompt, 10000, from)) << "relist " << i;
  }
  EXPECT_FALSE(Shows(panes.Screen("viewer"), "Enter # of file")) << "a stopped viewer drew";
  ASSERT_EQ(kill(viewer, SIGCONT), 0);
  auto rows = panes.WaitFor("viewer", "Enter # of file");
  EXPECT_TRUE(Shows(rows, "Enter # of file")) << rows[0];

  ASSERT_EQ(kill(viewer, SIGKILL), 0);
  // Its terminal is left raw, so the shell's words after it may not show: the
  // process itself is watched until the pane's shell has reaped it.
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end && kill(viewer, 0) == 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(kill(viewer, 0), 0);
  from = call.caller.seen.size();
  call.caller.Send("Q\r");
  EXPECT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000, from));
  EXPECT_TRUE(call.door.Running());
  EXPECT_TRUE(Attach("again")) << "the killed viewer still holds the node";
}

// Every way a door ends takes its socket with it.
TEST(AttachSocket, IsGoneAfterEveryEndOfTheDoor) {
  struct Case {
    const char* name;
    void (*end)(DoorCall&);
  } cases[] = {
      {"orderly", [](DoorCall& c) { c.caller.Send("Q\r"); }},
      {"hang-up", [](DoorCall& c) { c.caller.Close(); }},
      {"SIGTERM", [](DoorCall& c) { c.door.Signal(SIGTERM); }},
      {"run-time error",
       [](DoorCall& c) {
         std::filesystem::remove(c.files.dir() + "/TARNWICK.DAT");
         c.caller.Send("S\r");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorCall call;
    ASSERT_TRUE(call.ToMainMenu());
    std::string path = call.files.dir() + "/run/node1.sock";
    ASSERT_TRUE(Exists(path));
    c.end(call);
    EXPECT_GE(call.door.Wait(15000), 0) << "the door did not end";
    EXPECT_FALSE(Exists(path));
  }
}

// Two doors in one run directory, where dead doors left a socket and a link.
TEST(AttachSocket, ListsTheRunningNodesAndReplacesWhatDeadDoorsLeft) {
  DoorCall one, two;
  const std::string dir = one.files.dir() + "/run";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // A dead door's socket: bound, then closed with nobody listening.
  int dead = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string stale = dir + "/node1.sock";
  std::strcpy(a.sun_path, stale.c_str());
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(dead);
  // A link where node 2's socket goes: replaced, the file it names untouched.
  const std::string target = two.files.dir() + "/precious";
  std::ofstream(target) << "keep me";
  ASSERT_EQ(symlink(target.c_str(), (dir + "/node2.sock").c_str()), 0);

  std::string node2 = DoorSysText(45);
  node2.replace(node2.find("\r\n1\r\n"), 5, "\r\n2\r\n");  // line 4: the node
  // A caller whose name would retitle the sysop's window and clear the screen, on
  // a 7-bit terminal and on one that takes 8-bit or UTF-8 C1 controls; the CP437
  // box line shown as its glyph.
  node2.replace(node2.find("Ada Caller"), 10, "Eve\x1b]2;pwned\x07\x1b[2J\x9b" "2J\xc2\x9b" "31m\xc4");
  two.files.Write("DOOR.SYS", node2);
  two.Env("KESTREL_RUN_DIR", dir);
  two.Env("KESTREL_CALLER_ADDRESS", "[2001:db8::7]:4000\x1b[2J");  // as a door server tells it
  ASSERT_TRUE(one.ToMainMenu());
  ASSERT_TRUE(two.ToMainMenu());

  std::string listing =
      ShellOutput("LC_ALL=C.UTF-8 KESTREL_RUN_DIR=" + dir + " ASAN_OPTIONS=detect_leaks=0 " + one.options.binary + " --attach </dev/null 2>&1");
  EXPECT_NE(listing.find("node"), std::string::npos) << listing;
  // Each row names the node after this machine's name, as two servers' nodes are told apart.
  auto row = [&](int node) {
    // A string, not a literal, before +: g++ 12 warns falsely (-Wrestrict) of a literal + a temporary.
    const size_t at = listing.find(std::string("\n") + NodeLabel(node) + " ");
    return at == std::string::npos ? std::string() : listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
  };
  EXPECT_NE(row(1).find(" Ada Caller "), std::string::npos) << listing;
  // \xc2\x9b in CP437 is two glyphs (a box corner and a cent sign), shown in UTF-8.
  EXPECT_NE(row(2).find(" Eve?]2;pwned??[2J\xc2\xa2" "2J\xe2\x94\xac\xc2\xa2" "31m\xe2\x94\x80"), std::string::npos)
      << listing;
  EXPECT_NE(row(1).find(" - "), std::string::npos) << "no address where none was told: " << listing;
  EXPECT_NE(row(2).find(" [2001:db8::7]:4000?[2J "), std::string::npos) << listing;
  EXPECT_EQ(listing.find_first_of("\x1b\x07\x9b"), std::string::npos) << "a control character printed raw";
  EXPECT_TRUE(listing.find(" 60\n") != std::string::npos || listing.find(" 59\n") != std::string::npos) << listing;
  EXPECT_TRUE(listing.find(" 45\n") != std::string::npos || listing.find(" 44\n") != std::string::npos) << listing;
  struct stat st {};
  ASSERT_EQ(lstat((dir + "/node2.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  std::ifstream kept(target);
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep me");

  one.caller.Close();
  EXPECT_GE(one.door.Wait(15000), 0);
  listing = ShellOutput("KESTREL_RUN_DIR=" + dir + " ASAN_OPTIONS=detect_leaks=0 " + one.options.binary +
                " --attach </dev/null 2>&1");
  EXPECT_NE(listing.find("needs a terminal"), std::string::npos) << "one node left: it attaches; " << listing;
  // A node named as the list names it; another machine's is not looked for here.
  const std::string attach = "KESTREL_RUN_DIR=" + dir + " ASAN_OPTIONS=detect_leaks=0 " + one.options.binary + " --attach ";
  listing = ShellOutput(attach + "'" + NodeLabel(2) + "' </dev/null 2>&1");
  EXPECT_NE(listing.find("needs a terminal"), std::string::npos) << listing;
  listing = ShellOutput(attach + "elsewhere.invalid:2 </dev/null 2>&1");
  EXPECT_NE(listing.find("node elsewhere.invalid:2 is not on this machine"), std::string::npos) << listing;
}

// F5 at a viewer of a door whose directory is /tmp: root's shell (or anyone's)
// does not start where others may write, but at home, and says so.
TEST(AttachShell, StartsAtHomeWhenTheDoorsDirectoryIsNotTheSysopsAlone) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  DoorCall call;
  const std::string dir = call.files.dir();
  call.files.Write("tarnwick.cfg", dir + "/DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\n" + dir + "/door.log\r\n");
  call.files.Write("shell.sh", "#!/bin/sh\necho SHELL-IN-$(pwd)\nexec /bin/sh\n", true);
  call.options.cwd = "/tmp";
  call.options.args = {dir + "/tarnwick.cfg"};
  ASSERT_TRUE(call.ToMainMenu()) << call.caller.seen;
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string home = pw->pw_dir;
  Panes panes;
  ASSERT_TRUE(panes.Open("viewer", "env KESTREL_RUN_DIR=" + dir + "/run TERM=tmux-256color HOME=" + dir +
                                        " SHELL=" + dir + "/shell.sh ASAN_OPTIONS=detect_leaks=0 " +
                                        call.options.binary + " --attach 1"));
  ASSERT_TRUE(Shows(panes.WaitFor("viewer", "HOME=Help"), "HOME=Help"));
  size_t from = call.caller.seen.size();
  panes.Keys("viewer", "F5");
  ASSERT_TRUE(call.caller.WaitFor("Sysop has exited to DOS", 10000, from));
  auto rows = panes.WaitFor("viewer", "SHELL-IN-");
  EXPECT_TRUE(Shows(rows, "SHELL-IN-" + home)) << Joined(rows) << " (the password file's home, not $HOME)";
  EXPECT_FALSE(Shows(rows, "SHELL-IN-/tmp"));
  EXPECT_NE(Joined(rows).find("door's directory /tmp"), std::string::npos) << Joined(rows);
  EXPECT_NE(Joined(rows).find("the shell starts in " + home), std::string::npos) << Joined(rows);
  panes.Type("viewer", "exit");
  panes.Keys("viewer", "Enter");
  EXPECT_TRUE(call.caller.WaitFor("I'm back. Thanks for waiting!", 10000, from));
}

// A listener of another user's in a node's place: it accepts one connection,
// tells the test it did ('C') and passes on every message it gets, after
// sending what a door would, so a viewer that trusted it would draw and send.
// The socket is bound by root and listened on as `uid`, so its peer is `uid`.
class Impostor {
 public:
  Impostor(const std::string& path, uid_t uid) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      Serve(path, uid, report[1]);
      _exit(0);
    }
    close(report[1]);
    report_ = report[0];
    for (int i = 0; i < 500 && !Exists(path); ++i) usleep(10000);
    usleep(50000);  // listening, not only bound
  }
  ~Impostor() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) close(report_);
  }
  // What it reported so far.
  std::string Report() {
    std::string got;
    char buf[4096];
    pollfd p{report_, POLLIN, 0};
    while (poll(&p, 1, 200) == 1) {
      ssize_t n = read(report_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  static void Serve(const std::string& path, uid_t uid, int report) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    if (chown(path.c_str(), uid, uid) != 0 || setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0 || listen(fd, 4) != 0)
      return;
    for (;;) {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      if (write(report, "C", 1) != 1) return;
      std::string info = std::string("I\x01\x00\x2a\x00", 5) + "Impostor";
      std::string screen(share::kScreenMessage, ' ');
      screen[0] = share::kScreen;
      send(c, info.data(), info.size(), MSG_NOSIGNAL);
      send(c, screen.data(), screen.size(), MSG_NOSIGNAL);
      char buf[8192];
      pollfd p{c, POLLIN, 0};
      while (poll(&p, 1, 3000) == 1) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (write(report, buf, static_cast<size_t>(n)) != n) return;
      }
      close(c);
    }
  }
  pid_t pid_ = -1;
  int report_ = -1;
};

// Another user between the sysop and the door: with a run directory anyone may
// write in, the door shares nothing there and the viewer looks for nothing there;
// in a sound directory, a socket another user serves gets no word from the
// viewer, which says whose it is.
TEST(AttachSocket, AnotherUsersSocketInTheDoorsPlaceGetsNothing) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  const uid_t other = 65534;
  const std::string viewer_env = "env TERM=tmux-256color ASAN_OPTIONS=detect_leaks=0 KESTREL_RUN_DIR=";
  Panes panes;
  {
    SCOPED_TRACE("mode 0777");
    DoorCall call;
    const std::string shared = call.files.dir() + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    call.Env("KESTREL_RUN_DIR", shared);
    int err = open((call.files.dir() + "/err.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    call.options.fds.push_back({2, err});
    ASSERT_TRUE(call.ToMainMenu());
    close(err);
    EXPECT_FALSE(Exists(shared + "/node1.sock")) << "the door listened where anyone may write";
    EXPECT_NE(call.files.Read("err.txt").find("console sharing off: run directory " + shared +
                                              " may be written by others (mode 0777)"),
              std::string::npos)
        << call.files.Read("err.txt");

    Impostor impostor(shared + "/node1.sock", other);
    ASSERT_TRUE(Exists(shared + "/node1.sock"));
    ASSERT_TRUE(panes.Open("open", viewer_env + shared + " " + call.options.binary + " --attach 1"));
    EXPECT_EQ(panes.WaitEnd("open"), 1);
    auto rows = panes.Screen("open");
    EXPECT_NE(Joined(rows).find("may be written by others (mode 0777)"), std::string::npos) << Joined(rows);
    EXPECT_FALSE(Shows(rows, "HOME=Help"));
    EXPECT_EQ(impostor.Report(), "") << "the viewer connected";
    EXPECT_TRUE(call.door.Running());
    ASSERT_TRUE(call.Answer("S\r", kFilePrompt)) << "the call goes on";
  }
  {
    SCOPED_TRACE("another user's peer");
    DoorFiles box;
    const std::string dir = box.dir() + "/run";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    Impostor impostor(dir + "/node1.sock", other);
    ASSERT_TRUE(panes.Open("peer", viewer_env + dir + " " + DoorBinaryOfThisBuild() + " --attach 1"));
    EXPECT_EQ(panes.WaitEnd("peer"), 1);
    auto rows = panes.Screen("peer");
    std::string words = Joined(rows);
    EXPECT_NE(words.find("is served by uid 65534"), std::string::npos) << words;
    EXPECT_NE(words.find("neither this user nor root"), std::string::npos) << words;
    EXPECT_EQ(impostor.Report(), "C") << "the viewer said something to it";
    std::string listing = ShellOutput(viewer_env + dir + " " + DoorBinaryOfThisBuild() + " --attach </dev/null 2>&1");
    EXPECT_NE(listing.find("served by uid 65534"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Impostor"), std::string::npos) << listing;
    EXPECT_EQ(impostor.Report(), "C") << "the listing said something to it";
  }
}

// Two hosts' doors on one node number: the second listens under its own name,
// and --attach lists both and reaches each.
TEST(AttachSocket, TwoDoorsOfOneNodeEachHaveASocket) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  DoorCall one, two;
  const std::string dir = one.files.dir() + "/run";
  std::string second = DoorSysText(45);
  second.replace(second.find("Ada Caller"), 10, "Bea Second");
  two.files.Write("DOOR.SYS", second);
  two.Env("KESTREL_RUN_DIR", dir);
  ASSERT_TRUE(one.ToMainMenu());
  ASSERT_TRUE(two.ToMainMenu());
  const std::string own_name = "1-" + std::to_string(two.door.pid());
  ASSERT_TRUE(Exists(dir + "/node1.sock"));
  ASSERT_TRUE(Exists(dir + "/node" + own_name + ".sock"));

  const std::string attach = "KESTREL_RUN_DIR=" + dir + " ASAN_OPTIONS=detect_leaks=0 " + one.options.binary + " --attach";
  // A row of the listing: the machine and the name to attach by, then the caller.
  auto listed = [](const std::string& listing, const std::string& name, const std::string& who) {
    for (const std::string& row : SplitAtNewlines(listing))
      if (row.rfind(HostName() + ":" + name + " ", 0) == 0 && row.find(who) != std::string::npos) return true;
    return false;
  };
  const std::string listing = ShellOutput(attach + " </dev/null 2>&1");
  EXPECT_TRUE(listed(listing, "1", "Ada Caller")) << listing;
  EXPECT_TRUE(listed(listing, own_name, "Bea Second")) << listing;

  // Each by the name it is listed under: the bare number is the node's own socket.
  Panes panes;
  ASSERT_TRUE(panes.Open("first", attach + " 1"));
  auto rows = panes.WaitFor("first", "Ada Caller");
  EXPECT_TRUE(Shows(rows, "Ada Caller")) << rows[23];
  panes.Keys("first", "C-]");
  EXPECT_EQ(panes.WaitEnd("first"), 0);
  ASSERT_TRUE(panes.Open("second", attach + " " + own_name));
  rows = panes.WaitFor("second", "Bea Second");
  EXPECT_TRUE(Shows(rows, "Bea Second")) << rows[23];
  panes.Keys("second", "C-]");
  EXPECT_EQ(panes.WaitEnd("second"), 0);

  // The first door's end takes only its own socket; the node is then the other's alone.
  one.caller.Close();
  EXPECT_GE(one.door.Wait(15000), 0);
  EXPECT_FALSE(Exists(dir + "/node1.sock"));
  EXPECT_TRUE(Exists(dir + "/node" + own_name + ".sock"));
  const std::string left = ShellOutput(attach + " 1 </dev/null 2>&1");
  EXPECT_NE(left.find("needs a terminal"), std::string::npos) << "one door left: it attaches; " << left;
}

}  // namespace
}  // namespace kestrel::testing
