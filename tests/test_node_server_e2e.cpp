// tarnwick-node as systemd serves it: systemd-socket-activate --accept --inetd
// on loopback hands each connection to a node of its own. A telnet caller (Debian's
// telnet in tmux) and a calling board's rlogin client (in tmux) are in at once,
// on two numbers; the rlogin caller's name reaches the drop file and the sysop's
// status line, the board's tag the door log. A malformed, an oversized and a
// silent rlogin start-up each end without a door run, and a ZMODEM download
// through the rlogin node reaches rz byte for byte. As the internet and the
// machine's other users try it: directories another user can touch refused,
// links never followed, a number held by its door after its node is killed,
// callers past the caps told so, the logs of every call kept, a signal in the
// start-up window, unknown options, and the units' sandbox as rated offline.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/system.h"
#include "support/door_harness.h"
#include "support/node_server.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A scratch state directory, run directory and set-up, and one launcher per
// kind of node, all sharing the state directory.
class NodeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"systemd-socket-activate"})
      if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    char tmpl[] = "/tmp/tarnwick-server-XXXXXX";
    root_ = mkdtemp(tmpl);
    state_ = root_ + "/state";
    run_ = root_ + "/run";
    log_ = root_ + "/direct.log";
    logs_ = root_ + "/logs";
    setup_ = root_ + "/setup";
    for (const std::string& d : {state_, run_, logs_, setup_}) fs::create_directory(d);
    fs::permissions(run_, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path examples = fs::path(TARNWICK_SOURCE_DIR) / "examples";
    fs::copy_file(examples / "tarnwick.cfg", setup_ + "/tarnwick.cfg");
    fs::create_directory_symlink(examples / "drivers", setup_ + "/drivers");
    fs::create_directory(setup_ + "/files");
    // Every byte value, telnet's IAC and the ZMODEM escapes among them.
    std::mt19937 random(25);
    for (int i = 0; i < 48 * 1024; ++i) payload_ += static_cast<char>(i < 512 ? i % 256 : random() % 256);
    std::ofstream(setup_ + "/files/tide.bin", std::ios::binary) << payload_;
    std::ofstream(setup_ + "/TARNWICK.DAT")
        << CatalogueText({{"Zmodem", "drivers/zmodem.sh"}, {"Descriptors", "ls -l /proc/self/fd >fds.txt; :"}},
                         {{"Tide tables", "Binary", "-", "files/tide.bin"}});
  }
  void TearDown() override {
    launchers_.clear();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // A launcher on a fresh port serving tarnwick-node with `options`; its port.
  // `as_user` goes before it (setpriv and its options, to run it as another user).
  int Serve(const std::vector<std::string>& options, const std::vector<std::string>& as_user = {}) {
    const int port = FreeLoopbackPort();
    // The launcher passes on only the environment it is told to.
    std::vector<std::string> argv = as_user;
    for (const std::string& word : {"systemd-socket-activate"s, "--accept"s, "--inetd"s, "-l"s,
                                    "127.0.0.1:" + std::to_string(port), "-E"s, "KESTREL_RUN_DIR=" + run_, "-E"s,
                                    "ASAN_OPTIONS=detect_leaks=0"s, node_binary_, "--state"s, state_, "--logs"s, logs_, "--setup"s,
                                    setup_, "--door"s, door_binary_})
      argv.push_back(word);
    argv.insert(argv.end(), options.begin(), options.end());
    const std::string log = root_ + "/launcher" + std::to_string(launchers_.size()) + ".log";
    launchers_.push_back(std::make_unique<GroupProcess>(
        argv, std::vector<std::pair<std::string, std::string>>{}, log));
    EXPECT_TRUE(Within(15000, [&] { return ListeningOnLoopback(port); })) << launchers_.back()->Log();
    return port;
  }
  std::string Logs() const {
    std::string all;
    for (const auto& l : launchers_) all += l->Log();
    return all;
  }
  std::string Node(int n) const { return state_ + "/node" + std::to_string(n); }

  // A calling board's start-up sent by hand on a fresh connection: the node's
  // answer, and whether it closed the connection within `ms`.
  struct Refusal {
    std::string reply;
    bool closed = false;
    int ms = 0;
  };
  Refusal SendStartup(int port, const std::string& bytes, int ms) {
    CallerEnd board(ConnectLoopback(port));
    const auto start = std::chrono::steady_clock::now();
    board.Send(bytes);
    Refusal r;
    r.closed = !board.ReadFor(ms);
    r.ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    r.reply = board.seen;
    return r;
  }

  // The node run by hand on one end of a socket pair, as inetd runs it, with
  // `options` after the fixture's directories; its errors go to `log_`.
  struct DirectNode {
    pid_t pid = -1;
    int caller = -1;
  };
  DirectNode StartDirect(const std::vector<std::string>& options, bool fixture_dirs = true) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<std::string> words = {node_binary_};
    if (fixture_dirs)
      for (const std::string& w : {"--state"s, state_, "--logs"s, logs_, "--setup"s, setup_, "--door"s, door_binary_})
        words.push_back(w);
    words.insert(words.end(), options.begin(), options.end());
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pair[1], 0);
      dup2(pair[1], 1);
      const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      dup2(out, 2);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(pair[1]);
    return {pid, pair[0]};
  }
  // Its exit status, -1 when it has not ended within `ms`.
  static int WaitExit(pid_t pid, int ms) {
    int status = -1;
    if (!Within(ms, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The nodes (tarnwick-node processes) the launchers have running now.
  std::vector<pid_t> RunningNodes() const {
    std::vector<pid_t> nodes;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string stat = FileText(e.path().string() + "/stat");
      const size_t close_paren = stat.rfind(')');
      if (close_paren == std::string::npos || stat.find("(tarnwick-node)") == std::string::npos) continue;
      const pid_t parent = std::atoi(stat.c_str() + close_paren + 4);
      for (const auto& l : launchers_)
        if (l->pid() == parent) nodes.push_back(std::atoi(e.path().filename().c_str()));
    }
    return nodes;
  }
  // A board's call on an rlogin node, at the main menu.
  bool CallIn(CallerEnd& board, int port, const std::string& name, const char* from = nullptr) {
    board.Adopt(ConnectLoopback(port, from));
    if (board.fd() < 0) return false;
    board.Send("\0mbx\0[MBX]"s + name + "\0ansi/19200\0"s);
    return board.WaitFor("\0"s, 10000) && board.AnswerProbe(10000) && board.WaitFor(kMenuPrompt, 10000);
  }

  std::string root_, state_, run_, logs_, setup_, payload_;
  std::string log_;
  std::string node_binary_ = TARNWICK_NODE_BINARY, door_binary_ = TARNWICK_BINARY;
  std::vector<std::unique_ptr<GroupProcess>> launchers_;
};

TEST_F(NodeServer, TelnetAndRloginCallersAtOnce) {
  for (const char* program : {"tmux", "telnet", "rlogin"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  const int telnet_port = Serve({"--name", "Telnet Guest"});
  const int rlogin_port = Serve({"--rlogin"});

  TmuxSession telnet("telnet 127.0.0.1 " + std::to_string(telnet_port), "/");
  ASSERT_TRUE(telnet.started());
  ASSERT_TRUE(telnet.Shows("[S]ee Files for download  [Q]uit to the BBS")) << telnet.Pane() << Logs();

  // The board's client sends its tag and the caller's name as the server user.
  TmuxSession rlogin("rlogin -l '[MBX]Jane Doe' -p " + std::to_string(rlogin_port) + " 127.0.0.1", "/");
  ASSERT_TRUE(rlogin.started());
  ASSERT_TRUE(rlogin.Shows("[S]ee Files for download  [Q]uit to the BBS")) << rlogin.Pane() << Logs();

  const std::string door32 = Node(2) + "/DOOR32.SYS";
  EXPECT_EQ(FileLine(Node(1) + "/DOOR32.SYS", 6), "Telnet Guest");
  EXPECT_EQ(FileLine(door32, 1), "1") << "raw bytes after the start-up";
  EXPECT_EQ(FileLine(door32, 3), "38400");
  EXPECT_EQ(FileLine(door32, 6), "Jane Doe");
  EXPECT_EQ(FileLine(door32, 7), "[MBX]Jane Doe");
  EXPECT_EQ(FileLine(door32, 10), "1") << "tmux's terminal takes ANSI";
  EXPECT_EQ(FileLine(door32, 11), "2");
  EXPECT_NE(FileText(Node(2) + "/TARNWICK.LOG").find("[MBX]Jane Doe"), std::string::npos);

  {  // The sysop attaches to the rlogin node: the caller's name on the status line.
    TmuxSession viewer("KESTREL_RUN_DIR=" + ShellQuoted(run_) + " ASAN_OPTIONS=detect_leaks=0 " +
                           ShellQuoted(TARNWICK_BINARY) + " --attach 2",
                       "/");
    ASSERT_TRUE(viewer.started());
    EXPECT_TRUE(viewer.Shows("(38400) Jane Doe")) << viewer.Pane() << Logs();
  }
  rlogin.Type("Q");
  EXPECT_TRUE(rlogin.Shows("Thank you for using Tarnwick")) << rlogin.Pane();
  telnet.Type("Q");
  EXPECT_TRUE(telnet.Shows("Thank you for using Tarnwick")) << telnet.Pane();
  EXPECT_TRUE(Within(10000, [&] {
    const std::string logs = Logs();
    return logs.find("node " + NodeLabel(1) + ": door ended with status 0") != std::string::npos &&
           logs.find("node " + NodeLabel(2) + ": door ended with status 0") != std::string::npos;
  })) << Logs();
}

// The packaged unit runs the nodes as a user of their own. The sysop attaches as
// that user, by the command the manual gives; root's viewer is refused, since a
// socket of another user's could be anyone's.
TEST_F(NodeServer, ANodeOfItsOwnUserIsAttachedAsThatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the node as a user of its own";
  for (const char* program : {"tmux", "telnet", "setpriv"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  constexpr uid_t kNodeUser = 61000;  // as a dynamic user's, and no one's on the machine
  const std::string node_user = std::to_string(kNodeUser);
  // That user reaches copies of the programs and the drivers, not the test's tree.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(root_ + "/bin");
  node_binary_ = root_ + "/bin/tarnwick-node";
  door_binary_ = root_ + "/bin/tarnwick";
  fs::copy_file(TARNWICK_NODE_BINARY, node_binary_);
  fs::copy_file(TARNWICK_BINARY, door_binary_);
  fs::remove(setup_ + "/drivers");
  fs::copy(fs::path(TARNWICK_SOURCE_DIR) / "examples" / "drivers", setup_ + "/drivers", fs::copy_options::recursive);
  for (const std::string& d : {state_, run_, logs_}) ASSERT_EQ(chown(d.c_str(), kNodeUser, kNodeUser), 0);
  const int port = Serve({"--name", "Own User"}, {"setpriv", "--reuid=" + node_user, "--regid=" + node_user,
                                                  "--clear-groups"});
  TmuxSession caller("telnet 127.0.0.1 " + std::to_string(port), "/");
  ASSERT_TRUE(caller.started());
  ASSERT_TRUE(caller.Shows("[S]ee Files for download  [Q]uit to the BBS")) << caller.Pane() << Logs();

  const std::string env = "env KESTREL_RUN_DIR=" + ShellQuoted(run_) + " ASAN_OPTIONS=detect_leaks=0 ";
  int status = 0;
  const std::string refused = ShellOutput(env + ShellQuoted(door_binary_) + " --attach 1 </dev/null 2>&1", &status);
  EXPECT_NE(refused.find("belongs to uid " + node_user), std::string::npos) << refused;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  {
    const std::string dir = ShellQuoted(run_);
    TmuxSession viewer("setpriv --reuid=\"$(stat -c %u " + dir + ")\" --regid=\"$(stat -c %g " + dir +
                           ")\" --clear-groups " + env + ShellQuoted(door_binary_) + " --attach",
                       "/");
    ASSERT_TRUE(viewer.started());
    EXPECT_TRUE(viewer.Shows("Own User")) << viewer.Pane() << Logs();
  }
  caller.Type("Q");
  EXPECT_TRUE(caller.Shows("Thank you for using Tarnwick")) << caller.Pane();
}

TEST_F(NodeServer, BadRloginStartupsEndWithoutADoorRun) {
  const int port = Serve({"--rlogin"});
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"malformed", "Jane\0"s, "does not begin with NUL"},
      {"oversized", "\0bbs\0"s + std::string(200, 'n'), "server user is longer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Refusal r = SendStartup(port, c.bytes, 10000);
    EXPECT_TRUE(r.closed);
    EXPECT_LT(r.ms, 5000) << "told at once, not at the time-out";
    ASSERT_FALSE(r.reply.empty());
    EXPECT_EQ(r.reply[0], '\001');
    EXPECT_NE(r.reply.find(c.reason), std::string::npos) << r.reply;
  }
  {
    SCOPED_TRACE("silent");
    const Refusal r = SendStartup(port, "\0bbs\0"s, 20000);
    EXPECT_TRUE(r.closed);
    EXPECT_GE(r.ms, 9000);
    EXPECT_NE(r.reply.find("within 10 seconds"), std::string::npos) << r.reply;
  }
  EXPECT_TRUE(Within(5000, [&] { return Logs().find("within 10 seconds") != std::string::npos; })) << Logs();
  EXPECT_EQ(Logs().find("door ended"), std::string::npos) << Logs();
  EXPECT_FALSE(fs::exists(Node(1) + "/DOOR32.SYS")) << "no node was set up";
}

// With --records every node's door records the download; the set-up's own
// settings after its door log line (a daily limit here) reach the node too.
TEST_F(NodeServer, ZmodemThroughTheRloginNode) {
  for (const char* program : {"rz", "sz"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  std::ofstream(setup_ + "/tarnwick.cfg", std::ios::app) << "LIMIT 10 5 0\r\n";
  const std::string records = root_ + "/downloads.db";
  const int port = Serve({"--rlogin", "--records", records});
  CallerEnd board(ConnectLoopback(port));
  ASSERT_GE(board.fd(), 0);
  board.Send("\0mbx\0[MBX]Ann Lee\0ansi/19200\0"s);
  ASSERT_TRUE(board.WaitFor("\0"s, 10000)) << Logs();
  ASSERT_TRUE(board.AnswerProbe(10000)) << Logs();
  ASSERT_TRUE(board.WaitFor(kMenuPrompt, 10000));
  for (const auto& [keys, until] : std::vector<std::pair<std::string, std::string>>{
           {"S\r", kFilePrompt}, {"1\r", kConfirmPrompt}, {"Y\r", kProtocolPrompt}, {"1\r", "Hit ^X"}}) {
    const size_t from = board.seen.size();
    board.Send(keys);
    ASSERT_TRUE(board.WaitFor(until, 10000, from)) << until << board.seen.substr(from);
  }
  EXPECT_NE(board.seen.find("Today: 5 of 5 files left."), std::string::npos);
  EXPECT_EQ(FileLine(Node(1) + "/DOOR32.SYS", 3), "19200");
  const std::string inbox = root_ + "/inbox";
  fs::create_directory(inbox);
  const pid_t rz = StartReceiver(board.fd(), inbox, {"rz", "-q", "-y"});
  ASSERT_GT(rz, 0);
  int status = -1;
  EXPECT_TRUE(Within(60000, [&] { return waitpid(rz, &status, WNOHANG) == rz; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(FileText(inbox + "/tide.bin"), payload_);
  const size_t after = board.seen.size();
  ASSERT_TRUE(board.WaitFor(kContinuePrompt, 10000, after));
  board.Send("\r");
  ASSERT_TRUE(board.WaitFor(kMenuPrompt, 10000, after));
  board.Send("Q\r");
  EXPECT_FALSE(board.ReadFor(10000)) << "the door hangs up after the goodbye";
  EXPECT_NE(FileText(Node(1) + "/TARNWICK.LOG").find("drivers/zmodem.sh files/tide.bin 19200  1"), std::string::npos)
      << FileText(Node(1) + "/TARNWICK.LOG");
  int report_status = -1;
  const std::string csv =
      ShellOutput(ShellQuoted(door_binary_) + " --report " + ShellQuoted(records) + " --csv", &report_status);
  EXPECT_EQ(report_status, 0);
  EXPECT_NE(csv.find("files,Tide tables,1,48\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("callers,Ann Lee,[MBX]Ann Lee,1,48,0\r\n"), std::string::npos) << csv;
}

// The door holds its node's claim, and the drivers it runs do not.
TEST_F(NodeServer, TheDoorHoldsTheClaimAndNoDriverDoes) {
  const int port = Serve({"--rlogin"});
  CallerEnd board;
  ASSERT_TRUE(CallIn(board, port, "Ann Lee")) << Logs();
  // Which processes have node1 open: the node and its door.
  auto holders = [&] {
    std::vector<std::string> names;
    for (const auto& p : fs::directory_iterator("/proc")) {
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator(p.path() / "fd", ec))
        if (fs::read_symlink(fd.path(), ec) == fs::path(Node(1))) {
          std::string comm = FileText(p.path().string() + "/comm");
          names.push_back(comm.substr(0, comm.find('\n')));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(holders(), (std::vector<std::string>{"tarnwick", "tarnwick-node"}));
  for (const auto& [keys, until] : std::vector<std::pair<std::string, std::string>>{
           {"S\r", kFilePrompt}, {"1\r", kConfirmPrompt}, {"Y\r", kProtocolPrompt}, {"2\r", kContinuePrompt}}) {
    const size_t from = board.seen.size();
    board.Send(keys);
    ASSERT_TRUE(board.WaitFor(until, 10000, from)) << until << board.seen.substr(from);
  }
  const std::string fds = FileText(Node(1) + "/fds.txt");
  EXPECT_NE(fds.find("/proc/"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("-> " + Node(1) + "\n"), std::string::npos) << fds;
  board.Send("\rQ\r");
  EXPECT_FALSE(board.ReadFor(10000));
}

// A disk that fails the write of the node's configuration or of its drop file:
// the sysop is told which, the caller gets no door on half a node.
TEST_F(NodeServer, FailedWriteOfTheNodeRunsNoDoor) {
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace is not installed";
  for (const char* file : {"tarnwick.cfg", "DOOR32.SYS"}) {
    SCOPED_TRACE(file);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string log = root_ + "/strace.log";
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pair[1], 0);
      dup2(pair[1], 1);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 2);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      // -P: only the writes to that one file fail, whatever else the runtime writes.
      const std::string path = Node(1) + "/" + file;
      execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-P", path.c_str(), "-e", "trace=write", "-e",
             "inject=write:error=EIO:when=1",
             TARNWICK_NODE_BINARY, "--state", state_.c_str(), "--setup", setup_.c_str(), "--door", TARNWICK_BINARY,
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pair[1]);
    CallerEnd caller(pair[0]);
    EXPECT_FALSE(caller.ReadFor(10000)) << "the node closes the connection";
    int status = -1;
    EXPECT_TRUE(Within(10000, [&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(caller.seen, "") << "no door spoke";
    const std::string said = FileText(log);
    EXPECT_NE(said.find(std::string("cannot write ") + Node(1) + "/" + file + ": Input/output error"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("door ended"), std::string::npos) << said;
  }
}

// inetd may leave standard error on the connection too: the sysop's line goes
// to the system log then, and the board reads only the refusal meant for it.
TEST_F(NodeServer, StandardErrorOnTheConnectionIsNotTheSysops) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd : {0, 1, 2}) dup2(pair[1], fd);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl(TARNWICK_NODE_BINARY, TARNWICK_NODE_BINARY, "--rlogin", "--state", state_.c_str(), "--setup",
          setup_.c_str(), "--door", TARNWICK_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  CallerEnd board(pair[0]);
  board.Send("Jane\0"s);
  EXPECT_FALSE(board.ReadFor(10000));
  int status = -1;
  EXPECT_TRUE(Within(10000, [&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_EQ(board.seen, "\001tarnwick-node: no call: malformed rlogin start-up: it does not begin with NUL\r\n");
}

// A user of the machine made for one test and removed after it.
class ThrowAwayUser {
 public:
  ThrowAwayUser() {
    std::random_device random;
    name_ = "twk" + std::to_string(random() % 1000000);
    ok_ = std::system(("useradd -M -N -s /bin/sh " + name_ + " 2>/dev/null").c_str()) == 0;
    if (ok_) uid_ = static_cast<uid_t>(std::stoul(ShellOutput("id -u " + name_)));
  }
  ~ThrowAwayUser() {
    if (ok_) (void)!std::system(("userdel " + name_ + " 2>/dev/null").c_str());
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }

 private:
  std::string name_;
  uid_t uid_ = 0;
  bool ok_ = false;
};

// Another user of the machine meets directories the node does not trust: one it
// may write, one that is its own, and its symbolic link swapped for node1 while
// calls come in. Each call is refused, naming the path, owner and mode; nothing
// outside the state directory changes.
TEST_F(NodeServer, DirectoriesAnotherUserCanTouchAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "throw-away users need root";
  ThrowAwayUser hostile;
  ASSERT_TRUE(hostile.ok()) << "useradd failed";
  const std::string victim = root_ + "/victim";
  fs::create_directory(victim);
  std::ofstream(victim + "/precious") << "keep";
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
  struct Case {
    const char* what;
    fs::perms mode;
    bool hostile_owns;
    const char* expected;
  };
  const Case cases[] = {
      {"writable by all", fs::perms::all, false, "belongs to uid 0 with mode 0777"},
      {"group-writable", fs::perms::owner_all | fs::perms::group_all, false, "belongs to uid 0 with mode 0770"},
      {"another user's", fs::perms::owner_all, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(state_, c.mode, fs::perm_options::replace);
    ASSERT_EQ(chown(state_.c_str(), c.hostile_owns ? hostile.uid() : 0, 0), 0);
    // The other user swaps node1 for a link to the victim, again and again.
    GroupProcess swapper({"setpriv", "--reuid=" + std::to_string(hostile.uid()), "--regid=65534", "--clear-groups",
                          "sh", "-c",
                          "cd " + ShellQuoted(state_) +
                              " || exit; while :; do rm -rf node1; ln -s " + ShellQuoted(victim) +
                              " node1 2>/dev/null; done"},
                         {}, root_ + "/swapper.log");
    for (int call = 0; call < 3; ++call) {
      const DirectNode node = StartDirect({});
      CallerEnd caller(node.caller);
      EXPECT_FALSE(caller.ReadFor(10000));
      EXPECT_EQ(WaitExit(node.pid, 10000), 1);
      const std::string said = FileText(log_);
      EXPECT_NE(said.find(state_ + " " + (c.hostile_owns ? "belongs to uid " + std::to_string(hostile.uid()) : c.expected)),
                std::string::npos)
          << said;
      EXPECT_NE(said.find("writable by no one else"), std::string::npos) << said;
    }
    swapper.SignalGroup(SIGKILL);
    swapper.Wait(5000);
    EXPECT_EQ(FileText(victim + "/precious"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
  }
  (void)!chown(state_.c_str(), 0, 0);
}

// A link in the node's own state directory where node1 belongs, and links in a
// node directory: passed over and removed, never followed; the call is served
// in a directory of the node's own. The state directory itself is named by a
// link, as systemd names a dynamic user's.
TEST_F(NodeServer, LinksInTheStateDirectoryAreNeverFollowed) {
  const std::string victim = root_ + "/victim";
  fs::create_directory(victim);
  std::ofstream(victim + "/precious") << "keep";
  fs::create_directory_symlink(victim, Node(1));
  fs::create_directory(Node(2));
  fs::create_directory_symlink(victim, Node(2) + "/away");
  fs::create_symlink(victim + "/precious", Node(2) + "/DOOR32.SYS");
  fs::create_directory_symlink(state_, root_ + "/state-link");
  const DirectNode node = StartDirect({"--rlogin", "--state", root_ + "/state-link"});
  CallerEnd board(node.caller);
  board.Send("\0mbx\0[MBX]Ann Lee\0ansi/19200\0"s);
  ASSERT_TRUE(board.WaitFor("\0"s, 10000)) << FileText(log_);
  ASSERT_TRUE(board.AnswerProbe(10000));
  ASSERT_TRUE(board.WaitFor(kMenuPrompt, 10000));
  EXPECT_FALSE(fs::is_symlink(Node(2) + "/away"));
  EXPECT_FALSE(fs::is_symlink(Node(2) + "/DOOR32.SYS"));
  EXPECT_EQ(FileLine(Node(2) + "/DOOR32.SYS", 6), "Ann Lee");
  EXPECT_NE(FileText(log_).find(root_ + "/state-link/node1 is not a directory"), std::string::npos) << FileText(log_);
  board.Send("Q\r");
  EXPECT_EQ(WaitExit(node.pid, 15000), 0);
  EXPECT_EQ(FileText(victim + "/precious"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
}

// inetd and socat do not end the door with its node: the door holds the number
// on, and the next call is served in another node beside it, the first call's
// directory untouched. The drivers the door runs hold no number.
TEST_F(NodeServer, ANumberStaysTakenWhileItsDoorLives) {
  const int port = Serve({"--rlogin"});
  CallerEnd first;
  ASSERT_TRUE(CallIn(first, port, "First Caller")) << Logs();
  const std::string door32 = FileText(Node(1) + "/DOOR32.SYS");
  std::vector<pid_t> nodes;
  ASSERT_TRUE(Within(5000, [&] { return (nodes = RunningNodes()).size() == 1; })) << Logs();
  ASSERT_EQ(kill(nodes[0], SIGKILL), 0);
  ASSERT_TRUE(Within(5000, [&] { return RunningNodes().empty(); }));

  CallerEnd second;
  ASSERT_TRUE(CallIn(second, port, "Second Caller")) << Logs();
  EXPECT_EQ(FileLine(Node(2) + "/DOOR32.SYS", 6), "Second Caller");
  EXPECT_EQ(FileText(Node(1) + "/DOOR32.SYS"), door32);
  // The first door runs on: its caller is still served.
  const size_t from = first.seen.size();
  first.Send("S\r");
  EXPECT_TRUE(first.WaitFor(kFilePrompt, 10000, from)) << first.seen.substr(from);
  // Once the first door ends, its number is free again.
  const size_t back = first.seen.size();
  first.Send("Q\r");
  ASSERT_TRUE(first.WaitFor(kMenuPrompt, 10000, back)) << first.seen.substr(back);
  first.Send("Q\r");
  EXPECT_FALSE(first.ReadFor(10000));
  CallerEnd third;
  ASSERT_TRUE(CallIn(third, port, "Third Caller")) << Logs();
  EXPECT_EQ(FileLine(Node(1) + "/DOOR32.SYS", 6), "Third Caller");
}

// A flood past each cap: the callers past it read the busy line and are let go;
// the nodes never exceed the cap, a caller from another address is still served.
TEST_F(NodeServer, CallersPastTheCapsReadTheBusyLine) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool one_address;
    const char* line;
    int served;
  };
  const Case cases[] = {
      {"all nodes", {"--max-nodes", "3", "--per-source", "9"}, false, "All nodes are busy; please call again later.\r\n", 3},
      {"one address", {"--max-nodes", "9", "--per-source", "2"}, true,
       "Too many calls from your address; please call again later.\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int port = Serve(c.options);
    std::vector<std::unique_ptr<CallerEnd>> callers;
    for (int i = 0; i < 8; ++i) {
      const std::string from = "127.0.0." + std::to_string(c.one_address ? 1 : 10 + i);
      callers.push_back(std::make_unique<CallerEnd>(ConnectLoopback(port, from.c_str())));
      ASSERT_GE(callers.back()->fd(), 0);
    }
    int busy = 0, open = 0;
    for (auto& caller : callers) {
      const bool still_open = caller->ReadFor(3000);
      if (caller->seen == c.line && !still_open) ++busy;
      if (still_open) ++open;
    }
    EXPECT_EQ(open, c.served);
    EXPECT_EQ(busy, 8 - c.served);
    EXPECT_LE(RunningNodes().size(), static_cast<size_t>(c.served));
    const std::string logs = Logs();
    EXPECT_NE(logs.find(c.one_address ? "calls from 127.0.0.1 are in already (--per-source 2)"
                                      : "all 3 nodes are busy (--max-nodes 3)"),
              std::string::npos)
        << logs;
    if (c.one_address) {  // another address is served beside them
      CallerEnd other(ConnectLoopback(port, "127.0.0.9"));
      EXPECT_TRUE(other.ReadFor(3000));
      EXPECT_EQ(other.seen.find("busy"), std::string::npos);
    }
    callers.clear();
    launchers_.clear();
    EXPECT_TRUE(Within(10000, [&] { return RunningNodes().empty(); }));
    for (int n = 1; n <= 9; ++n) fs::remove_all(Node(n));
  }
}

// Twenty calls, five at a time: each call's lines of the door log lie whole in
// the logs directory's one file, and each call's end is one line of the node's.
TEST_F(NodeServer, TheLogsOfEveryCallAreKept) {
  const int port = Serve({"--rlogin", "--per-source", "5"});
  for (int batch = 0; batch < 4; ++batch) {
    std::vector<std::unique_ptr<CallerEnd>> boards;
    for (int i = 0; i < 5; ++i) {
      boards.push_back(std::make_unique<CallerEnd>());
      ASSERT_TRUE(CallIn(*boards.back(), port, "Caller " + std::to_string(batch * 5 + i))) << Logs();
    }
    for (auto& b : boards) b->Send("Q\r");
    for (auto& b : boards) EXPECT_FALSE(b->ReadFor(10000));
  }
  EXPECT_TRUE(fs::is_symlink(Node(1) + "/KESTRL.ERR"));
  EXPECT_EQ(fs::read_symlink(Node(1) + "/KESTRL.ERR"), logs_ + "/KESTRL.ERR");
  const std::string log = FileText(logs_ + "/TARNWICK.LOG");
  for (int k = 0; k < 20; ++k) {
    const std::string name = "[MBX]Caller " + std::to_string(k);
    const size_t at = log.find(name + "\r\n");
    EXPECT_NE(at, std::string::npos) << name << "\n" << log;
  }
  // Every line whole: each ends CR LF, no line holds another's start.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
    EXPECT_LE(std::count(line.begin(), line.end(), '['), 1) << line;
  }
  EXPECT_TRUE(Within(10000, [&] {
    const std::string logs = Logs();
    size_t ends = 0;
    for (size_t at = 0; (at = logs.find("door ended with status 0 (its orderly end); call from 127.0.0.1:", at)) !=
                        std::string::npos;
         ++at)
      ++ends;
    return ends == 20;
  })) << Logs();
}

// SIGTERM while the node waits to claim a number (the start-up complete, no door
// yet) ends it at once: the board is refused, no door runs; after the door has
// started, the signal reaches the door, which ends in order.
TEST_F(NodeServer, SigtermInTheStartupWindowEndsTheNode) {
  {
    SCOPED_TRACE("before the door");
    // Another node's claim is in the making: the lock is held here.
    const int held = open((state_ + "/.claims").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const DirectNode node = StartDirect({"--rlogin"});
    CallerEnd board(node.caller);
    board.Send("\0mbx\0[MBX]Ann Lee\0ansi/19200\0"s);
    EXPECT_TRUE(board.ReadFor(1000)) << "the node waits for the claim";
    ASSERT_EQ(kill(node.pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(node.pid, 3000), 1);
    board.ReadFor(2000);
    EXPECT_EQ(board.seen.substr(0, 1), "\001") << board.seen;
    close(held);
    EXPECT_NE(FileText(log_).find("ended while waiting for"), std::string::npos) << FileText(log_);
    EXPECT_FALSE(fs::exists(Node(1)));
  }
  {
    SCOPED_TRACE("with the door");
    const DirectNode node = StartDirect({"--rlogin"});
    CallerEnd board(node.caller);
    board.Send("\0mbx\0[MBX]Ann Lee\0ansi/19200\0"s);
    ASSERT_TRUE(board.WaitFor("\0"s, 10000));
    ASSERT_TRUE(board.AnswerProbe(10000));
    ASSERT_TRUE(board.WaitFor(kMenuPrompt, 10000));
    ASSERT_EQ(kill(node.pid, SIGTERM), 0);
    const int status = WaitExit(node.pid, 15000);
    EXPECT_GE(status, 0) << "the node ended";
    EXPECT_LT(status, 128) << "the door ended by itself, not by the signal";
    EXPECT_NE(FileText(log_).find("node " + NodeLabel(1) + ": door ended with status"), std::string::npos) << FileText(log_);
  }
}

// Every refusal on an rlogin node reaches the board as byte 1 and the reason:
// a missing set-up, no node free (the one allowed held here, as a live door
// holds it), a missing state directory.
TEST_F(NodeServer, EveryRloginRefusalReachesTheBoard) {
  fs::create_directory(Node(1));
  const int held = open(Node(1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  struct Case {
    std::vector<std::string> options;
    std::string reply;
  };
  const Case cases[] = {
      {{"--rlogin", "--setup", root_ + "/none"}, "\001tarnwick-node: no call: node " + NodeLabel(2) + ": the set-up directory " + root_ + "/none"},
      {{"--rlogin", "--max-nodes", "1"}, "\001tarnwick-node: no call: All nodes are busy; please call again later.\r\n"},
      // Taken as given, not split at the colon as $STATE_DIRECTORY is.
      {{"--rlogin", "--state", root_ + "/:nodes"}, "\001tarnwick-node: no call: cannot open " + root_ + "/:nodes: No such"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    const DirectNode node = StartDirect(c.options);
    CallerEnd board(node.caller);
    board.Send("\0mbx\0[MBX]Ann Lee\0ansi/19200\0"s);
    EXPECT_FALSE(board.ReadFor(10000));
    EXPECT_EQ(WaitExit(node.pid, 10000), 1);
    EXPECT_EQ(board.seen.rfind(c.reply, 0), 0u) << board.seen;
  }
  close(held);
}

// Option words the node does not know end it before it reads or writes a thing.
TEST_F(NodeServer, UnknownOptionsAreRefusedBeforeAnything) {
  for (const char* word : {"--bogus", "-x", "-", "--max-nodes=3"}) {
    SCOPED_TRACE(word);
    const DirectNode node = StartDirect({word});
    CallerEnd caller(node.caller);
    caller.Send("\0mbx\0Ann\0ansi\0"s);
    EXPECT_EQ(WaitExit(node.pid, 10000), 2);
    EXPECT_FALSE(caller.ReadFor(2000));
    EXPECT_EQ(caller.seen, "");
    const std::string said = FileText(log_);
    EXPECT_EQ(said.rfind("tarnwick-node: unknown option " + std::string(word) + "\nusage: tarnwick-node", 0), 0u) << said;
    EXPECT_TRUE(fs::is_empty(state_));
  }
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--max-nodes", "0"}, {"--per-source", "x"}, {"--logs"}}) {
    const DirectNode node = StartDirect(bad);
    CallerEnd caller(node.caller);
    EXPECT_EQ(WaitExit(node.pid, 10000), 2) << bad[0];
  }
}

// The units as shipped: clean for systemd-analyze verify, and the service's
// sandbox SAFE (2.0 or below) by systemd-analyze security.
TEST_F(NodeServer, TheUnitsVerifyAndTheServiceIsSandboxed) {
  if (!HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string units = root_ + "/units";
  fs::create_directory(units);
  std::string service = FileText(std::string(TARNWICK_SOURCE_DIR) + "/packaging/tarnwick-node@.service.in");
  service.replace(service.find("@TARNWICK_NODE_PATH@"), 20, TARNWICK_NODE_BINARY);
  std::ofstream(units + "/tarnwick-node@.service") << service;
  fs::copy_file(std::string(TARNWICK_SOURCE_DIR) + "/packaging/tarnwick-node.socket", units + "/tarnwick-node.socket");
  int status = 0;
  const std::string verify = ShellOutput("cd " + ShellQuoted(units) +
                                             " && systemd-analyze verify --man=no tarnwick-node.socket "
                                             "tarnwick-node@.service 2>&1",
                                         &status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << verify;
  EXPECT_EQ(verify, "");
  const std::string security = ShellOutput("cd " + ShellQuoted(units) +
                                               " && systemd-analyze security --offline=yes --no-pager "
                                               "./tarnwick-node@.service 2>&1",
                                           &status);
  const size_t at = security.find("Overall exposure level for tarnwick-node@");
  ASSERT_NE(at, std::string::npos) << security;
  const size_t colon = security.find(": ", at);
  const double score = std::stod(security.substr(colon + 2));
  EXPECT_LE(score, 2.0) << security;
  EXPECT_NE(security.find("SAFE", colon), std::string::npos) << security;
  // Each number the node enforces is one the socket allows a little more of.
  const std::string socket = FileText(units + "/tarnwick-node.socket");
  EXPECT_NE(socket.find("\nMaxConnections=36\n"), std::string::npos);
  EXPECT_NE(socket.find("\nMaxConnectionsPerSource=4\n"), std::string::npos);
}

// A call through the installed units themselves needs systemd as PID 1.
TEST_F(NodeServer, ACallThroughTheInstalledUnits) {
  const std::string init = FileText("/proc/1/comm");
  if (init != "systemd\n")
    GTEST_SKIP() << "PID 1 is " << (init.empty() ? "unknown" : init.substr(0, init.size() - 1))
                 << ", not systemd: the units' sandbox cannot be run, and systemd-socket-activate applies none of it";
  GTEST_SKIP() << "systemd is PID 1, but installing units into the running system is left to the package test";
}

}  // namespace
}  // namespace kestrel::testing
