// The command shell with a real /bin/sh: data stay data, the driver talks to the
// caller link, and a hang-up from the host ends a driver that is still running.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/attach/programs.h"
#include "platform/link/serial_kit.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

using testing::KestrelTest;

std::string Drain(int fd, int ms = 300) {
  std::string got;
  char buf[4096];
  pollfd pf{fd, POLLIN, 0};
  while (poll(&pf, 1, ms) == 1 && (pf.revents & POLLIN)) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, comm, state;
  if (!(stat >> pid_text >> comm >> state)) return true;
  return state == "Z";  // ended, waiting for its reaper
}

class ShellTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    door_ = sv[0];
    caller_ = sv[1];
  }
  void TearDown() override {
    KestrelTest::TearDown();
    unsetenv("KESTREL_COM1");
    close(door_);
    close(caller_);
  }
  void OpenLinkOnSocket() {
    setenv("KESTREL_COM1", ("fd:" + std::to_string(door_)).c_str(), 1);
    UseLinkDriver(nullptr);
    uint16_t status = 0;
    ASSERT_TRUE(KitOpen(1, 0, 0, status));
  }
  int door_ = -1, caller_ = -1;
};

TEST_F(ShellTest, AppendedDataAreNeverShellText) {
  OpenLinkOnSocket();
  const std::string hostile[] = {"2400;touch PWNED", "$(touch X)", "`touch Y`", "a b|touch Z",
                                 "'\"; touch Q"};
  std::vector<std::string> args(std::begin(hostile), std::end(hostile));
  RunCommandLine("printf '[%s]'", args);
  std::string expected;
  for (const std::string& h : hostile) expected += "[" + h + "]";
  EXPECT_EQ(Drain(caller_), expected);
  for (const char* f : {"PWNED", "X", "Y", "Z", "Q"}) {
    SCOPED_TRACE(f);
    EXPECT_FALSE(std::filesystem::exists(f));
  }
}

TEST_F(ShellTest, EmptyCommandRunsNothing) {
  OpenLinkOnSocket();
  // With nothing before "$@" the shell would run the file path itself.
  WriteFile("payload.sh", "#!/bin/sh\necho ran > ran.txt\n");
  std::filesystem::permissions("payload.sh", std::filesystem::perms::owner_all);
  for (const char* command : {"", "   "}) {
    SCOPED_TRACE(std::string("'") + command + "'");
    EXPECT_EQ(RunCommandLine(command, {"./payload.sh", "2400", "1"}), -1);
  }
  EXPECT_FALSE(std::filesystem::exists("ran.txt"));
  EXPECT_EQ(Drain(caller_, 50), "");
}

TEST_F(ShellTest, DriverTalksToTheCallerOnItsStandardStreams) {
  OpenLinkOnSocket();
  std::string typed = "hello\n";
  ASSERT_EQ(write(caller_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int status = RunCommandLine("read line; echo \"got:$line:$1:$3\"; exit 3", {"FILE", "2400", "1"});
  EXPECT_EQ(status, 3);
  EXPECT_EQ(Drain(caller_), "got:hello:FILE:1\n");
}

TEST_F(ShellTest, LinkOnDescriptorZeroStillReachesTheDriver) {
  // A door started with its standard input closed: its own link lands on 0,
  // close-on-exec as the kit opens descriptors.
  int saved = dup(0);
  close(0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ASSERT_EQ(sv[0], 0);
  setenv("KESTREL_COM1", "fd:0", 1);
  UseLinkDriver(nullptr);
  uint16_t status = 0;
  ASSERT_TRUE(KitOpen(1, 0, 0, status));
  ASSERT_EQ(write(sv[1], "key\n", 4), 4);
  RunCommandLine("read line; echo \"got:$line\"", {});
  EXPECT_EQ(Drain(sv[1]), "got:key\n");
  CloseLink();
  close(sv[1]);
  if (saved >= 0) {
    dup2(saved, 0);  // closes the socket end on 0
    close(saved);
  } else {
    close(0);
  }
}

TEST_F(ShellTest, WithoutALinkTheDoorsOwnStreamsAreUsed) {
  EXPECT_EQ(RunCommandLine("d=$(readlink /proc/$$/fd/1); echo \"$d\" > out.txt; exit", {"0"}), 0);
  EXPECT_EQ(ReadFile("out.txt"), std::filesystem::read_symlink("/proc/self/fd/1").string() + "\n");
  EXPECT_EQ(Drain(caller_, 50), "");
}

// The driver runs in its own process group; on the door's controlling terminal
// it must be the foreground group, or its first read or mode change stops it.
TEST_F(ShellTest, DriverOwnsTheDoorsControllingTerminal) {
  for (bool through_link : {true, false}) {
    SCOPED_TRACE(through_link ? "the link is the terminal" : "no link: the door's own streams");
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      if (through_link) {
        setenv("KESTREL_COM1", name, 1);
        UseLinkDriver(nullptr);
        uint16_t status = 0;
        if (!KitOpen(1, 0, 0, status)) _exit(100);
      }
      _exit(RunCommandLine("stty -echo && read key && echo \"got:$key\"", {}));
    }
    close(slave);
    // A line feed ends the line whether the kit has made the terminal raw yet or not.
    ASSERT_EQ(write(master, "k\n", 2), 2);
    int status = 0;
    for (int i = 0; i < 250 && waitpid(pid, &status, WNOHANG) == 0; ++i) poll(nullptr, 0, 20);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the driver was stopped";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(Drain(master).find("got:k"), std::string::npos);
    close(master);
  }
}

TEST_F(ShellTest, HangupEndsARunningDriverAndItsChildren) {
  OpenLinkOnSocket();
  InstallHangupSignals();
  auto start = std::chrono::steady_clock::now();
  // The driver starts a long child, then the host hangs up on the door.
  const int status =
      RunCommandLine("sleep 30 & echo $! > child.pid; echo $$ > driver.pid; kill -HUP $PPID; wait", {});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5)) << "the wait gave up on the hang-up";
  EXPECT_EQ(status, 128 + SIGHUP) << "the ended driver's own status, never a success";
  EXPECT_TRUE(CarrierLost());
  for (const char* f : {"driver.pid", "child.pid"}) {
    SCOPED_TRACE(f);
    pid_t pid = std::stoi(ReadFile(f));
    for (int i = 0; i < 50 && !ProcessGone(pid); ++i) poll(nullptr, 0, 20);
    EXPECT_TRUE(ProcessGone(pid));
  }
  signal(SIGHUP, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

// A driver that never ends holds the door no longer than it was given, even
// one that ignores the hang-up, and nothing it started outlives it.
TEST_F(ShellTest, ADriverPastItsTimeIsEndedWithItsGroup) {
  OpenLinkOnSocket();
  struct Case {
    const char* name;
    const char* command;
    int status;
  } cases[] = {{"a plain wait", "sleep 30 & echo $! > child.pid; echo $$ > driver.pid; wait", 128 + SIGHUP},
               {"deaf to SIGHUP", "trap '' HUP; sleep 30 & echo $! > child.pid; echo $$ > driver.pid; wait",
                128 + SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    bool ran_out = false;
    const int status = RunCommandLine(c.command, {}, 1000, &ran_out);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(ran_out);
    EXPECT_EQ(status, c.status);
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
    for (const char* f : {"driver.pid", "child.pid"}) {
      SCOPED_TRACE(f);
      pid_t pid = std::stoi(ReadFile(f));
      for (int i = 0; i < 50 && !ProcessGone(pid); ++i) poll(nullptr, 0, 20);
      EXPECT_TRUE(ProcessGone(pid));
    }
  }
  bool ran_out = true;
  EXPECT_EQ(RunCommandLine("exit 4", {}, 10000, &ran_out), 4);
  EXPECT_FALSE(ran_out) << "a driver that ends in time";
}

TEST_F(ShellTest, InteractiveShellNeedsAConsoleTerminal) {
  // Headless (the fixture's console): there is no terminal to give the sysop.
  WriteFile("fake-shell", "#!/bin/sh\ntouch shell-ran\n");
  std::filesystem::permissions("fake-shell", std::filesystem::perms::owner_all);
  const char* old = getenv("SHELL");
  std::string saved = old ? old : "";
  setenv("SHELL", (dir + "/fake-shell").c_str(), 1);
  RunInteractiveShell();
  if (old)
    setenv("SHELL", saved.c_str(), 1);
  else
    unsetenv("SHELL");
  EXPECT_FALSE(std::filesystem::exists("shell-ran"));
}

}  // namespace
}  // namespace kestrel
