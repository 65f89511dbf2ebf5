// tarnwick-node as systemd serves it: systemd-socket-activate --accept --inetd
// on loopback hands each connection to a node of its own. A telnet caller (Debian's
// telnet in tmux) and a calling board's rlogin client (in tmux) are in at once,
// on two numbers; the rlogin caller's name reaches the drop file and the sysop's
// status line, the board's tag the door log. A malformed, an oversized and a
// silent rlogin start-up each end without a door run, and a ZMODEM download
// through the rlogin node reaches rz byte for byte.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/door_harness.h"
#include "support/node_server.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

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
    setup_ = root_ + "/setup";
    for (const std::string& d : {state_, run_, setup_}) fs::create_directory(d);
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
        << CatalogueText({{"Zmodem", "drivers/zmodem.sh"}}, {{"Tide tables", "Binary", "-", "files/tide.bin"}});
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
                                    "ASAN_OPTIONS=detect_leaks=0"s, node_binary_, "--state"s, state_, "--setup"s,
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

  std::string root_, state_, run_, setup_, payload_;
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
    return logs.find("node 1: door ended with status 0") != std::string::npos &&
           logs.find("node 2: door ended with status 0") != std::string::npos;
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
  for (const std::string& d : {state_, run_}) ASSERT_EQ(chown(d.c_str(), kNodeUser, kNodeUser), 0);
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

TEST_F(NodeServer, ZmodemThroughTheRloginNode) {
  for (const char* program : {"rz", "sz"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  const int port = Serve({"--rlogin"});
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

}  // namespace
}  // namespace kestrel::testing
