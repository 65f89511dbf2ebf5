// scripts/node.sh as a sysop tries it: Debian's telnet client in tmux calls in
// and sees the banner and main menu; at the same time a scripted telnet caller on
// a node of its own downloads the sample file with rz through the ZMODEM driver,
// on a screen that keeps every line of the download in view; each node gets its
// own number and DOOR32.SYS; and Ctrl-C hangs up the calls left and ends every
// process. With a set-up of the sysop's own and --utf8, the door serves that
// set-up to a UTF-8 caller.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/system.h"
#include "support/door_harness.h"
#include "support/node_server.h"
#include "support/telnet_connection.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) { return FileText(path.string()); }
std::string LineOf(const fs::path& path, int n) { return FileLine(path.string(), n); }
bool Listening(int port) { return ListeningOnLoopback(port); }

// The processes whose current directory lies under `dir`: the doors of its nodes.
int ProcessesIn(const fs::path& dir) {
  int count = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::error_code ignored;
    const fs::path cwd = fs::read_symlink(e.path() / "cwd", ignored);
    if (!ignored && cwd.string().rfind(dir.string(), 0) == 0) ++count;
  }
  return count;
}

// scripts/node.sh in a process group of its own, as a shell starts a command, so
// a Ctrl-C can be sent to it alone; ended by its id when a test leaves it running.
class Node {
 public:
  explicit Node(int port, std::vector<std::string> options = {}) {
    char tmpl[] = "/tmp/tarnwick-nodes-XXXXXX";
    root_ = mkdtemp(tmpl);
    nodes = fs::path(root_) / "nodes";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      signal(SIGINT, SIG_DFL);
      int log = open((root_ + "/node.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      dup2(log, 1);
      dup2(log, 2);
      setenv("TARNWICK_BIN", TARNWICK_BINARY, 1);
      setenv("TARNWICK_NODES", nodes.c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      const std::string script = std::string(TARNWICK_SOURCE_DIR) + "/scripts/node.sh";
      std::vector<std::string> words = {script};
      words.insert(words.end(), options.begin(), options.end());
      words.push_back(std::to_string(port));
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(script.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Node() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGTERM);
      Wait(15000);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void CtrlC() { kill(-pid_, SIGINT); }
  // node.sh's exit status, -1 when it has not ended within `ms`.
  int Wait(int ms) {
    int status = 0;
    if (!Within(ms, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Log() const { return ReadFile(root_ + "/node.log"); }

  fs::path nodes;

 private:
  std::string root_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A node's DOOR32.SYS: the test caller with an hour, on the node's own number.
void ExpectNodeDropFile(const fs::path& door32, int node) {
  EXPECT_EQ(LineOf(door32, 1), "2") << door32;
  EXPECT_EQ(LineOf(door32, 6), "Test Caller") << door32;
  EXPECT_EQ(LineOf(door32, 9), "60") << door32;
  EXPECT_EQ(LineOf(door32, 11), std::to_string(node)) << door32;
}

TEST(TestNode, TelnetCallsDownloadsAndCtrlC) {
  for (const char* program : {"socat", "tmux", "telnet", "rz", "sz", "setsid"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  const int port = FreeLoopbackPort();
  Node node(port);
  ASSERT_TRUE(Within(15000, [&] { return Listening(port); })) << node.Log();

  // Node 1: Debian's telnet client, left at the main menu.
  TmuxSession telnet("telnet 127.0.0.1 " + std::to_string(port), "/");
  ASSERT_TRUE(telnet.started());
  ASSERT_TRUE(telnet.Shows("[S]ee Files for download  [Q]uit to the BBS")) << telnet.Pane() << node.Log();
  EXPECT_NE(telnet.Pane().find("[Tarnwick v1.0]"), std::string::npos) << telnet.Pane();

  {  // Node 2: a download while node 1 waits.
    TelnetConnection caller;
    ASSERT_TRUE(caller.Connect(port));
    ASSERT_TRUE(caller.WaitFor("\x1b[6n", 10000)) << node.Log();
    caller.Send("\x1b[25;80R");
    ASSERT_TRUE(caller.WaitFor(kMenuPrompt, 10000));
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"S\r", kFilePrompt}, {"1\r", kConfirmPrompt}, {"Y\r", kProtocolPrompt},
        {"1\r", "Hit ^X several times to abort!"}};
    for (const auto& [keys, until] : steps) {
      const size_t from = caller.data.size();
      caller.Send(keys);
      ASSERT_TRUE(caller.WaitFor(until, 10000, from)) << until;
    }
    // The caller's screens of the download: every line in view, the protocol
    // menu under the confirmation, the notice on a cleared screen (under the
    // menu it would pass the last row).
    const std::string notice = "Hit ^X several times to abort!";
    const std::string protocol_prompt = kProtocolPrompt;
    const size_t menu_end = caller.data.find(protocol_prompt) + protocol_prompt.size();
    const TextScreen menu = ScreenOf(caller.data.substr(0, menu_end));
    const TextScreen download = ScreenOf(caller.data.substr(0, caller.data.find(notice) + notice.size()));
    const struct {
      const TextScreen& screen;
      std::vector<std::string> texts;
    } screens[] = {
        {menu, {"Is this the correct file(Y/N): Y", "[ 1] Zmodem", "[ 2] Ymodem (batch)", "[ 3] Xmodem"}},
        {download, {"Ready to send README.TXT using Zmodem", notice}},
    };
    for (const auto& [screen, texts] : screens) {
      int last = 0;
      for (const std::string& text : texts) {
        int row = 0;
        for (int r = last + 1; r <= TextScreen::kRows && row == 0; ++r)
          if (RowText(screen, r) == text) row = r;
        EXPECT_GT(row, last) << text << " on a row of its own, in order";
        if (row > last) last = row;
      }
    }

    const fs::path inbox = node.nodes / "inbox";
    fs::create_directories(inbox);
    const size_t before = caller.data.size();
    EXPECT_EQ(caller.RunReceiver({"rz", "-q", "-y"}, inbox.string(), 30000), 0);
    const std::string sample = ReadFile(fs::path(TARNWICK_SOURCE_DIR) / "examples/files/readme.txt");
    EXPECT_FALSE(sample.empty());
    EXPECT_EQ(ReadFile(inbox / "readme.txt"), sample);
    ASSERT_TRUE(caller.WaitFor(kContinuePrompt, 10000, before));
    const size_t after = caller.data.size();
    caller.Send("\r");
    ASSERT_TRUE(caller.WaitFor(kMenuPrompt, 10000, after));
    caller.Send("Q\r");
    EXPECT_TRUE(caller.WaitFor("reloads.", 10000, after));
    EXPECT_TRUE(caller.WaitClosed(10000));
    EXPECT_NE(ReadFile(node.nodes / "node2/TARNWICK.LOG").find("sh drivers/zmodem.sh files/readme.txt 38400  1"),
              std::string::npos);
    EXPECT_TRUE(Within(5000, [&] { return node.Log().find("node " + NodeLabel(2) + ": door ended with status 0") != std::string::npos; }))
        << node.Log();
    ExpectNodeDropFile(node.nodes / "node2/DOOR32.SYS", 2);
  }

  telnet.Type("Q");
  EXPECT_TRUE(telnet.Shows("Thank you for using Tarnwick")) << telnet.Pane();
  EXPECT_TRUE(Within(10000, [&] { return node.Log().find("node " + NodeLabel(1) + ": door ended with status 0") != std::string::npos; }))
      << node.Log();
  ExpectNodeDropFile(node.nodes / "node1/DOOR32.SYS", 1);

  // Both numbers are free again: the next caller has node 1, emptied of the last
  // call. It is still in the door when the sysop presses Ctrl-C.
  TelnetConnection last;
  ASSERT_TRUE(last.Connect(port));
  ASSERT_TRUE(last.WaitFor("\x1b[6n", 10000));
  last.Send("\x1b[25;80R");
  ASSERT_TRUE(last.WaitFor(kMenuPrompt, 10000));
  node.CtrlC();
  EXPECT_EQ(node.Wait(20000), 0) << node.Log();
  EXPECT_TRUE(last.WaitClosed(5000));
  ExpectNodeDropFile(node.nodes / "node1/DOOR32.SYS", 1);
  EXPECT_TRUE(Within(5000, [&] { return node.Log().find("node " + NodeLabel(1) + ": door ended with status 0") != node.Log().rfind("node " + NodeLabel(1) + ": door ended with status 0"); }))
      << "both calls of node 1 ended: " << node.Log();
  EXPECT_FALSE(fs::exists(node.nodes / "node1/KESTRL.ERR"));
  EXPECT_FALSE(Listening(port));
  EXPECT_EQ(ProcessesIn(node.nodes), 0);
}

TEST(TestNode, OwnSetupForAUtf8Caller) {
  for (const char* program : {"socat", "setsid"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  char tmpl[] = "/tmp/tarnwick-setup-XXXXXX";
  const fs::path setup = mkdtemp(tmpl);
  std::ofstream(setup / "tarnwick.cfg") << "DOOR.SYS\nHarbour Board\nAnn\nSysop\n\nHARBOUR.LOG\n";
  std::ofstream(setup / "TARNWICK.DAT") << CatalogueText({{"Zmodem", "true"}}, {{"Harbour tide tables", "Tides", "-", "tides.txt"}});
  std::ofstream(setup / "tides.txt") << "high water at noon\n";
  const int port = FreeLoopbackPort();
  Node node(port, {"--setup", setup.string(), "--utf8"});
  ASSERT_TRUE(Within(15000, [&] { return Listening(port); })) << node.Log();

  TelnetConnection caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor("\x1b[6n", 10000)) << node.Log();
  caller.Send("\x1b[25;80R");
  ASSERT_TRUE(caller.WaitFor(kMenuPrompt, 10000)) << node.Log();
  // The banner's box in UTF-8, no CP437 byte above 127 left.
  EXPECT_NE(caller.data.find("\u250c\u2500\u2500"), std::string::npos);
  EXPECT_EQ(caller.data.find("\xda"), std::string::npos) << "a CP437 corner byte";
  const size_t from = caller.data.size();
  caller.Send("S\r");
  ASSERT_TRUE(caller.WaitFor(kFilePrompt, 10000, from)) << caller.data.substr(from);
  EXPECT_NE(caller.data.find("Harbour tide tables", from), std::string::npos);
  caller.Send("Q\r");
  caller.Send("Q\r");
  EXPECT_TRUE(caller.WaitClosed(10000));
  EXPECT_TRUE(Within(5000, [&] { return fs::exists(node.nodes / "node1/HARBOUR.LOG"); })) << node.Log();
  EXPECT_FALSE(fs::exists(setup / "HARBOUR.LOG")) << "the set-up is the sysop's, not written by nodes";
  node.CtrlC();
  EXPECT_EQ(node.Wait(20000), 0) << node.Log();
  std::error_code ec;
  fs::remove_all(setup, ec);
}

}  // namespace
}  // namespace kestrel::testing
