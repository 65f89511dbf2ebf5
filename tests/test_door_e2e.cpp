// The real door on a copy of the bundled examples: local calls in a private tmux
// server at 80 x 25, driven by keys as a sysop would, with the screen captured;
// DOOR.SYS calls written back at exit; the start-up and error screens; and
// auto-download runs with no terminal and no standard input, whose driver records
// the arguments it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/door_harness.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrel::testing::HaveTmux;
using kestrel::testing::LinesOf;
using kestrel::testing::ShellOutput;
using kestrel::testing::ShellQuoted;

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%m-%d-%Y", &tm);
  return buf;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A copy of examples/ in a fresh directory of its own, removed at the end.
class Sandbox {
 public:
  Sandbox() {
    char tmpl[] = "/tmp/tarnwick-e2e-XXXXXX";
    dir = mkdtemp(tmpl);
    // The sample set-up only: a local run in examples/ leaves its log and downloads there.
    const fs::path examples = fs::path(TARNWICK_SOURCE_DIR) / "examples";
    for (const char* piece : {"tarnwick.cfg", "TARNWICK.DAT", "drivers", "files"})
      fs::copy(examples / piece, fs::path(dir) / piece, fs::copy_options::recursive);
    // A driver that records the arguments it was given, one a line.
    Write("rec.sh", "printf '%s\\n' \"$@\" > args.txt\n");
    fs::permissions(Path("rec.sh"), fs::perms::owner_all, fs::perm_options::add);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    fs::create_directories(fs::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }

  std::string dir;
};

// The door in a private tmux server; only that server is killed at the end.
class DoorPane {
 public:
  // `env`: assignments put before the door's command line ("KESTREL_CONSOLE=/dev/tty").
  DoorPane(const Sandbox& box, const std::vector<std::string>& args, const std::string& env = "") : box_(box) {
    static int serial = 0;
    socket_ = "tarnwick-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    // The last screen stays in the pane after the door has ended.
    box.Write(".tmux.conf", "set -g status off\nset -g remain-on-exit on\nset -g alternate-screen off\n");
    std::string start = "cd " + ShellQuoted(box.dir) + " || exit 1\nstty -a > .stty_before 2>&1\n" + env +
                        " ASAN_OPTIONS=detect_leaks=0 " + ShellQuoted(TARNWICK_BINARY);
    for (const std::string& a : args) {
      start += ' ';
      start += ShellQuoted(a);
    }
    start += "\nrc=$?\nstty -a > .stty_after 2>&1\necho $rc > .rc\n";
    box.Write(".start.sh", start);
    started_ = std::system((Tmux() + " new-session -d -x 80 -y 25 -s door 'sh " + box.Path(".start.sh") +
                            "' >/dev/null 2>&1").c_str()) == 0;
  }
  ~DoorPane() { std::system((Tmux() + " kill-server >/dev/null 2>&1").c_str()); }

  bool started() const { return started_; }
  // The door's process: the child of the pane's shell.
  pid_t Program() {
    std::string shell = ShellOutput(Tmux() + " display-message -p -t door '#{pane_pid}'");
    return std::atoi(ShellOutput("pgrep -P " + std::to_string(std::atoi(shell.c_str()))).c_str());
  }
  std::string Screen() { return ShellOutput(Tmux() + " capture-pane -p -t door"); }
  // The screen with the rows scrolled off above it (tmux's own last line may push one out).
  std::string WithHistory() { return ShellOutput(Tmux() + " capture-pane -p -S -50 -t door"); }
  // The same with the rows a long line wrapped onto joined again.
  std::string Joined() { return ShellOutput(Tmux() + " capture-pane -p -J -S -50 -t door"); }
  std::vector<std::string> Rows() { return LinesOf(Screen()); }

  // Waits (at most 15 s) until `found` holds for the screen; gives the last capture.
  template <typename Pred>
  std::string WaitUntil(Pred found) {
    std::string screen;
    for (auto end = Clock::now() + std::chrono::seconds(15); Clock::now() < end;) {
      screen = Screen();
      if (found(screen)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return screen;
  }
  // The capture drops the blanks at the end of a row, so `text` is looked for without them.
  std::string WaitFor(const std::string& text) {
    const std::string shown = text.substr(0, text.find_last_not_of(' ') + 1);
    return WaitUntil([&](const std::string& s) { return s.find(shown) != std::string::npos; });
  }
  bool WaitForRow(const std::string& row) {
    std::vector<std::string> rows = LinesOf(WaitFor("\n" + row + "\n"));
    for (const std::string& r : rows)
      if (r == row) return true;
    return false;
  }

  // Types an answer and Enter.
  void Answer(const std::string& text) {
    if (!text.empty()) std::system((Tmux() + " send-keys -t door -l " + ShellQuoted(text)).c_str());
    std::system((Tmux() + " send-keys -t door Enter").c_str());
  }

  // With the sysop's display off nothing shows when the door is ready: the answer
  // is typed again each second until the door has ended.
  int AnswerBlindUntilExit(const std::string& text) {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (!box_.Read(".rc").empty()) break;
      Answer(text);
    }
    return WaitExit();
  }

  // The door's exit code, or -1 when it has not ended within 20 s.
  int WaitExit() {
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
      std::string rc = box_.Read(".rc");
      if (!rc.empty() && rc.back() == '\n') return std::atoi(rc.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return -1;
  }

 private:
  std::string Tmux() const { return "tmux -u -L " + socket_ + " -f " + box_.Path(".tmux.conf"); }
  const Sandbox& box_;
  std::string socket_;
  bool started_ = false;
};

// The door with no terminal and no standard input; its exit code (-1: killed
// after 60 s, which no run here should need).
int RunHeadless(const Sandbox& box, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(box.dir.c_str()) != 0) _exit(126);
    int out = fcntl(open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), F_DUPFD, 10);
    int err = fcntl(open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), F_DUPFD, 10);
    dup2(out, 1);
    dup2(err, 2);
    close(0);
    setenv("KESTREL_CONSOLE", "none", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>("tarnwick")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TARNWICK_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  for (auto end = Clock::now() + std::chrono::seconds(60);;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (Clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A DOOR.SYS of a local call (port COM0:) with every one of its 52 lines filled
// and the sysop's display on (line 6).
std::vector<std::string> DoorSysLines() {
  return {"COM0:", "2400", "8", "1", "38400", "Y", "N", "Y", "N", "Ezra Pound", "Millbrook, HC", "555-0101",
          "555-0102", "SECRET", "110", "42", "03/14/93", "3600", "60", "gr", "24", "N", "1,2,3", "2",
          "12/31/99", "17", "Z", "3", "9", "120", "2048", "01/02/70", "/bbs/main", "/bbs/gen", "Ada Quill",
          "Moonbeam", "02:00", "Y", "Y", "Y", "7", "0", "12/20/26", "14:30", "13:00", "32768", "1", "100",
          "200", "Nice caller", "5", "3"};
}

std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

// What the writer must leave for `lines` read at start-up: the first `count` lines
// as read, but for the lines the reader normalises; line 19 is left to the caller.
std::vector<std::string> WrittenBack(std::vector<std::string> lines, size_t count) {
  lines.resize(52);
  lines[5] = lines[5] == "Y" ? "Y" : "N";  // only an upper-case Y is on
  lines[16] = "03-14-93";
  lines[19] = "GR";
  lines.resize(count);
  return lines;
}

void ExpectWrittenBack(const std::string& file, const std::vector<std::string>& expected) {
  ASSERT_NE(file.find("\r\n"), std::string::npos);
  EXPECT_EQ(file.find('\n') - 1, file.find('\r'));  // CR LF line ends
  std::vector<std::string> got = LinesOf(file);
  ASSERT_EQ(got.size(), expected.size()) << file;
  // 60 minutes at entry; a minute of the clock may turn during the run, and the
  // seconds on line 18 are written as the minutes left.
  const bool minute_turned = got.size() > 18 && got[18] == "59";
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    if (i == 18) {
      EXPECT_TRUE(got[i] == "60" || got[i] == "59") << got[i];
    } else if (i == 17 && minute_turned) {
      EXPECT_EQ(got[i], expected[i] == "3600" ? "3540" : expected[i]);
    } else {
      EXPECT_EQ(got[i], expected[i]);
    }
  }
}

TEST(DoorInTmux, LocalCallRunsTheWholeMenuLoop) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Sandbox box;
  DoorPane pane(box, {"LOCAL"});
  ASSERT_TRUE(pane.started());
  std::string screen = pane.WaitFor("\n >");
  std::vector<std::string> rows = LinesOf(screen);
  ASSERT_GE(rows.size(), 19u) << screen;
  const std::string edge = Repeat("─", 12);
  EXPECT_EQ(rows[2], std::string(18, ' ') + "┌" + edge + "[Tarnwick v1.0]" + edge + "┐") << screen;
  EXPECT_EQ(rows[7], std::string(18, ' ') + "└" + Repeat("─", 39) + "┘");
  EXPECT_EQ(rows[14], " Main Menu -");
  EXPECT_EQ(rows[16], "  [S]ee Files for download  [Q]uit to the BBS");

  pane.Answer("s");
  screen = pane.WaitFor("Enter # of file to download, [R]elist Files, or [Q]uit: ");
  EXPECT_EQ(LinesOf(screen)[1], "[ 1] README.TXT") << screen;
  pane.Answer("1");
  EXPECT_TRUE(pane.WaitForRow("   README.TXT")) << pane.Screen();  // column 4
  pane.WaitFor("Is this the correct file(Y/N): ");
  pane.Answer("n");
  pane.Answer("1");
  EXPECT_TRUE(pane.WaitForRow("     README.TXT")) << pane.Screen();  // column 6
  pane.Answer("y");
  EXPECT_TRUE(pane.WaitForRow("     [ 1] Zmodem")) << pane.Screen();
  pane.WaitFor("Number of protocol to use or [Q]uit to main menu: ");
  pane.Answer("1");
  screen = pane.WaitFor("Enter to continue...");
  EXPECT_NE(screen.find("    Ready to send README.TXT using Zmodem"), std::string::npos) << screen;
  EXPECT_EQ(box.Read("downloads/readme.txt"), box.Read("files/readme.txt"));
  EXPECT_FALSE(box.Read("files/readme.txt").empty());

  pane.Answer("");
  screen = pane.WaitUntil([](const std::string& s) {
    return s.find("Main Menu -") != std::string::npos && s.find("Enter to continue") == std::string::npos;
  });
  EXPECT_NE(screen.find("[Tarnwick v1.0]"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("README.TXT"), std::string::npos) << screen;  // cleared first
  pane.Answer("q");
  EXPECT_EQ(pane.WaitExit(), 0);
  EXPECT_NE(pane.Screen().find("Returning you to DOS"), std::string::npos) << pane.Screen();

  const std::string log = box.Read("TARNWICK.LOG");
  // LOCAL alone is word 1, so the (empty) alias line follows the two empty ones.
  EXPECT_EQ(log, Joined({"", "", "", "Viewed File List.", "sh drivers/zmodem.sh files/readme.txt LOCAL  1",
                         "Program ended at: " + Today()},
                        "\r\n"));
}

TEST(DoorInTmux, DoorSysCallIsWrittenBackOnExit) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  std::vector<std::string> full = DoorSysLines();
  std::vector<std::string> short32(full.begin(), full.begin() + 32);
  std::vector<std::string> no_main = full;
  no_main[32] = "";
  std::vector<std::string> display_off = full;
  display_off[5] = "y";  // only an upper-case Y is on
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string line_end, file_name;
    size_t written;
    bool download;  // the whole menu loop, else "q" at once
  } cases[] = {
      {"52 lines, a download", full, "\r\n", "DOOR.SYS", 52, true},
      {"32 lines", short32, "\r\n", "DOOR.SYS", 32, false},
      {"empty line 33, the rest kept", no_main, "\r\n", "DOOR.SYS", 52, false},
      {"LF line ends and a lower-case name", full, "\n", "door.sys", 52, false},
      {"lower-case y for the sysop's display", display_off, "\r\n", "DOOR.SYS", 52, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.Write(c.file_name, Joined(c.lines, c.line_end));
    DoorPane pane(box, {"tarnwick.cfg"});
    ASSERT_TRUE(pane.started());
    const bool display = c.lines[5] == "Y";
    if (!display) {
      ASSERT_EQ(pane.AnswerBlindUntilExit("q"), 0);
      EXPECT_EQ(pane.Screen().find("Main Menu"), std::string::npos);
    } else {
      pane.WaitFor("\n >");
    }
    if (c.download) {
      pane.Answer("s");
      pane.WaitFor("Enter # of file");
      pane.Answer("1");
      pane.WaitFor("Is this the correct file");
      pane.Answer("y");
      pane.WaitFor("Number of protocol");
      pane.Answer("3");
      pane.WaitFor("Enter to continue...");
      pane.Answer("");
      pane.WaitUntil([](const std::string& s) { return s.find("Enter to continue") == std::string::npos; });
      pane.WaitFor("\n >");
    }
    if (display) {
      pane.Answer("q");
      ASSERT_EQ(pane.WaitExit(), 0) << pane.Screen();
      EXPECT_NE(pane.Screen().find("Please wait while Millbrook Exchange reloads."), std::string::npos)
          << pane.Screen();
    }

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(box.dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names.count(c.file_name), 1u);
    EXPECT_EQ(names.count(c.file_name == "DOOR.SYS" ? "door.sys" : "DOOR.SYS"), 0u);  // replaced, not joined
    ExpectWrittenBack(box.Read(c.file_name), WrittenBack(c.lines, c.written));

    std::vector<std::string> log = {"", "", c.lines.size() > 35 ? "Moonbeam" : ""};
    if (c.download) {
      EXPECT_EQ(box.Read("downloads/readme.txt"), box.Read("files/readme.txt"));
      log.push_back("Viewed File List.");
      log.push_back("sh drivers/xmodem.sh files/readme.txt LOCAL  0");  // COM0: is port 0
    }
    log.push_back("Program ended at: " + Today());
    EXPECT_EQ(LinesOf(box.Read("TARNWICK.LOG")), log);
  }
}

TEST(DoorInTmux, StartUpMessagesOnTheLocalConsole) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string cfg_name, cfg;  // written when not empty
    std::vector<std::string> shown;
    std::string diagnostic;  // the sysop's line, left in the terminal once the console is gone
  } cases[] = {
      {"no configuration file named", {}, "", "", {"No Configuration file has been specified!", "#"},
       "tarnwick: no configuration file named"},
      {"a drop file of no known kind",
       {"tarnwick.cfg"},
       "tarnwick.cfg",
       "CHAIN.TXT\r\nBoard\r\nAda\r\nQuill\r\n\r\nTARNWICK.LOG\r\n",
       {"Configuration error!  You must specify the path to one of the following:",
        "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,",
        "DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or TRIBBS.SYS"},
       "tarnwick: the drop file CHAIN.TXT named on tarnwick.cfg line 1"},  // the row wraps after
  };
  for (const Case& c : cases) {
    // Before a drop file has said the call is local, the terminal the door was
    // started on may be a host's caller: only a console the sysop named shows
    // the messages, and the diagnostic line is there either way.
    for (const bool named : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (named ? ", KESTREL_CONSOLE=/dev/tty" : ", no console named"));
      Sandbox box;
      if (!c.cfg_name.empty()) box.Write(c.cfg_name, c.cfg);
      DoorPane pane(box, c.args, named ? "KESTREL_CONSOLE=/dev/tty" : "");
      ASSERT_TRUE(pane.started());
      std::string screen = pane.WaitFor(named ? c.shown.front() : c.diagnostic);
      EXPECT_EQ(pane.WaitExit(), 1);  // a failed start, for the host
      screen = named ? pane.WaitFor(c.diagnostic) : pane.WithHistory();
      EXPECT_NE(screen.find(c.diagnostic), std::string::npos) << screen;
      if (named) {
        // Written after curses gave the terminal back, as a line of its own under the last screen.
        EXPECT_NE(screen.find("\n" + c.diagnostic), std::string::npos) << screen;
        for (const std::string& text : c.shown) EXPECT_NE(screen.find(text), std::string::npos) << screen;
        EXPECT_LT(screen.find(c.shown.front()), screen.find(c.diagnostic)) << screen;
      } else {
        EXPECT_EQ(screen.find(c.shown.front()), std::string::npos) << screen;
      }
      EXPECT_FALSE(box.Exists("TARNWICK.LOG"));
      EXPECT_FALSE(box.Exists("KESTRL.ERR"));
    }
  }
}

// A remote call whose link never opens, started by hand on a terminal: the
// sysop reads why on that terminal, the remedy with it.
TEST(DoorInTmux, ALinkThatDoesNotOpenIsToldOnTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string com1;
    std::vector<std::string> said;
  } cases[] = {
      {"stdoi",
       {"tarnwick: the caller link KESTREL_COM1=stdoi: ",
        "set KESTREL_COM1=stdio if that terminal is the caller's, or name the caller's link in KESTREL_COM1 if "
        "it is the host's own console"}},
      {"stdio,telent", {"tarnwick: unknown link option 'telent' in KESTREL_COM1=stdio,telent"}},
      {"/nonexistent/ttyS0", {"tarnwick: the caller link KESTREL_COM1=/nonexistent/ttyS0: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com1);
    Sandbox box;
    box.Write("DOOR.SYS", Joined({"COM1:", "38400", "8", "1", "38400", "Y", "N", "Y", "N", "Ezra Pound",
                                  "Millbrook", "555-0101", "555-0102", "SECRET", "110", "42", "03/14/93", "3600",
                                  "60", "GR", "24", "N", "1", "2", "12/31/99", "17", "Z", "3", "9", "120", "2048",
                                  "01/02/70"},
                                 "\r\n"));
    const std::string drop_before = box.Read("DOOR.SYS");
    DoorPane pane(box, {"tarnwick.cfg"}, "KESTREL_COM1=" + ShellQuoted(c.com1));
    ASSERT_TRUE(pane.started());
    EXPECT_EQ(pane.WaitExit(), 1);
    const std::string screen = pane.Joined();
    for (const std::string& text : c.said) EXPECT_NE(screen.find(text), std::string::npos) << screen;
    EXPECT_EQ(screen.find(" in line "), std::string::npos) << screen;
    EXPECT_EQ(box.Read("DOOR.SYS"), drop_before);
  }
}

// A word that begins with "-" and is no option is refused before anything is
// read or written.
TEST(DoorCommandLine, AnUnknownOptionIsRefusedWithTheUsage) {
  const std::pair<const char*, const char*> cases[] = {
      {"--catalog files", "--catalog"}, {"tarnwick.cfg --bogus", "--bogus"}, {"-x", "-x"}};
  auto names = [](const std::string& dir) {
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) found.insert(e.path().string());
    return found;
  };
  for (const auto& [words, word] : cases) {
    SCOPED_TRACE(words);
    Sandbox box;
    const std::set<std::string> before = names(box.dir);
    const std::string out = ShellOutput("cd " + ShellQuoted(box.dir) + " && ASAN_OPTIONS=detect_leaks=0 " +
                                        ShellQuoted(TARNWICK_BINARY) + " " + words + " 2>&1 </dev/null; echo rc=$?");
    EXPECT_EQ(out.rfind(std::string("tarnwick: unknown option ") + word + "\n\nusage: tarnwick CONFIG", 0), 0u)
        << out;
    EXPECT_NE(out.find("\nrc=2\n"), std::string::npos) << out;
    EXPECT_EQ(names(box.dir), before);
  }
}

// The host ends a local call: the sysop gets the terminal back as it was.
TEST(DoorInTmux, HostSignalsEndALocalCallInOrder) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox box;
    DoorPane pane(box, {"LOCAL"});
    ASSERT_TRUE(pane.started());
    pane.WaitFor("\n >");
    pid_t door = pane.Program();
    ASSERT_GT(door, 0);
    kill(door, sig);
    EXPECT_EQ(pane.WaitExit(), 0) << "an orderly end, not death by the signal";
    const std::string before = box.Read(".stty_before");
    ASSERT_NE(before.find(" icanon"), std::string::npos) << before;
    EXPECT_EQ(box.Read(".stty_after"), before);
  }
}

TEST(DoorInTmux, LocalAfterTheConfigurationReadsTheDoorLogFromIt) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Sandbox box;
  box.Write("local/tarnwick.cfg", "DOOR.SYS\nBoard\nAda\nQuill\n\nlocal/door.log\n");
  DoorPane pane(box, {"local/tarnwick.cfg", "LOCAL"});
  ASSERT_TRUE(pane.started());
  pane.WaitFor("\n >");
  pane.Answer("q");
  EXPECT_EQ(pane.WaitExit(), 0);
  EXPECT_EQ(LinesOf(box.Read("local/door.log")),
            (std::vector<std::string>{"", "", "", "Program ended at: " + Today()}));
  EXPECT_FALSE(box.Exists("TARNWICK.LOG"));
}

// A run-time error: the error screen, one line in KESTRL.ERR, and the host's drop
// file left exactly as it was.
TEST(DoorInTmux, ErrorsShowTheScreenLogOneLineAndLeaveTheDropFile) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  std::vector<std::string> overflow = DoorSysLines();
  overflow[18] = "40000";  // minutes left, a 16-bit field
  const std::string framework_lines = "DOOR.SYS\r\nMillbrook Exchange\r\nAda\r\nQuill\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> door_sys;
    std::string cfg;  // replaces the example's when not empty
    bool remove_catalogue;
    std::string message;
    int number, line;
    std::string env;  // before the drop file is read only a named console shows the screen
  } cases[] = {
      {"no catalogue", DoorSysLines(), "", true, "File not found", 53, 8, ""},
      {"a DOOR.SYS number too large", overflow, "", false, "Overflow", 6, 30, "KESTREL_CONSOLE=/dev/tty"},
      {"no door lines in the configuration", DoorSysLines(), framework_lines, false, "Input Past End", 62, 0, ""},
      {"an empty door log path", DoorSysLines(), framework_lines + "\r\n\r\n", false, "Bad file name", 64, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const std::string door_sys = Joined(c.door_sys, "\r\n");
    box.Write("DOOR.SYS", door_sys);
    if (!c.cfg.empty()) box.Write("tarnwick.cfg", c.cfg);
    if (c.remove_catalogue) fs::remove(box.Path("TARNWICK.DAT"));
    DoorPane pane(box, {"tarnwick.cfg"}, c.env);
    ASSERT_TRUE(pane.started());
    if (c.remove_catalogue) {
      pane.WaitFor("\n >");
      pane.Answer("s");
    }
    std::string screen = pane.WaitFor(c.message + "  Aborting.......");
    EXPECT_NE(screen.find(c.message + "  Aborting......."), std::string::npos) << screen;
    EXPECT_NE(screen.find("#"), std::string::npos);  // the big ERROR!
    EXPECT_EQ(pane.WaitExit(), 1);
    const std::regex line("Kestrel: ERROR #  " + std::to_string(c.number) + "  in Line " + std::to_string(c.line) +
                          "  ON \\d\\d-\\d\\d-\\d{4} AT \\d\\d:\\d\\d:\\d\\d\r\n");
    const std::string err = box.Read("KESTRL.ERR");
    EXPECT_TRUE(std::regex_match(err, line)) << err;
    EXPECT_EQ(box.Read("DOOR.SYS"), door_sys);
  }
}

// Command words beyond the configuration file start one transfer at once.
TEST(DoorHeadless, CommandWordsStartAutoDownload) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string recorded;  // the driver's arguments, one a line
    std::string sent;      // the argument in the log's first line
  } cases[] = {
      {"protocol form", {"tarnwick.cfg", "1", "files/readme.txt"}, "files/readme.txt\nLOCAL\n0\n", "files/readme.txt"},
      {"command form", {"tarnwick.cfg", "./rec.sh"}, "LOCAL\n0\n", "./rec.sh"},
      {"two-digit protocol number", {"tarnwick.cfg", "12", "files/readme.txt"}, "LOCAL\n0\n", "12"},
      {"eleven words",
       {"tarnwick.cfg", "1", "files/readme.txt", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11"},
       "files/readme.txt\nLOCAL\n0\n",
       "files/readme.txt"},
      {"runs of blanks", {"tarnwick.cfg   1    files/readme.txt"}, "files/readme.txt\nLOCAL\n0\n", "files/readme.txt"},
      {"code 19", {"tarnwick.cfg", "1\x13" "files/readme.txt"}, "files/readme.txt\nLOCAL\n0\n", "files/readme.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::vector<std::string> door_sys = DoorSysLines();
    door_sys.resize(32);
    box.Write("DOOR.SYS", Joined(door_sys, "\r\n"));
    box.Write("TARNWICK.DAT", "1\r\nRecorder\r\nsh rec.sh\r\n0\r\n");
    // A program named 12 on the path, for the number that is taken as a command.
    box.Write("bin/12", "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\n");
    fs::permissions(box.Path("bin/12"), fs::perms::owner_all, fs::perm_options::add);
    const std::string path = box.Path("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    EXPECT_EQ(RunHeadless(box, c.args, {{"PATH", path}}), 0) << box.Read("err.txt");
    EXPECT_EQ(box.Read("args.txt"), c.recorded);
    EXPECT_EQ(LinesOf(box.Read("TARNWICK.LOG")),
              (std::vector<std::string>{"", "", "Entered AutoDownload Mode.  Sent: " + c.sent, "Viewed File List.",
                                        "Program ended at: " + Today()}));
    EXPECT_EQ(box.Read("DOOR.SYS").substr(0, 7), "COM0:\r\n");  // written back by the end
    EXPECT_FALSE(box.Exists("KESTRL.ERR"));
  }
}

}  // namespace
