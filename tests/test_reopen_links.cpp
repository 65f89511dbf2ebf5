// The idle re-open on real links, with the clock moved by hand so the idle
// windows come at once: a pseudo-terminal as the door's standard streams (its
// controlling terminal), one named by its device path, and a socket. The door
// runs in a child; the test is the caller on the far end and looks at the line's
// terminal modes before, in and after the re-open's pause, types there, and
// hangs up there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "framework/input.h"
#include "framework/link.h"
#include "framework/watchdogs.h"
#include "platform/link/serial_kit.h"
#include "support/door_harness.h"
#include "support/fakes.h"
#include "support/framework_test.h"

namespace kestrel {
namespace {

using testing::EndCode;
using testing::KestrelTest;

enum class Kind { kStdioPty, kDevicePty, kSocket };

struct KindCase {
  const char* name;
  Kind kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// The child's moments, told to the test, which answers each once it has looked.
constexpr char kOpened = 'O', kInPause = 'P', kAnswered = 'A';

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class ReopenOnALink : public KestrelTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
    if (GetParam().kind == Kind::kSocket) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      far_ = sv[0];
      near_ = sv[1];
    } else {
      char name[128];
      ASSERT_EQ(openpty(&far_, &near_, name, nullptr, nullptr), 0);
      device_ = name;
    }
    ASSERT_EQ(pipe(to_test_), 0);
    ASSERT_EQ(pipe(to_door_), 0);
  }
  void TearDown() override {
    for (int fd : {far_, near_, to_test_[0], to_test_[1], to_door_[0], to_door_[1]})
      if (fd >= 0) close(fd);
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    KestrelTest::TearDown();
  }

  // The door's side, in the child: the link opened as the kind says, one idle
  // answer read with the re-open windows in it. Its exit code tells the end.
  [[noreturn]] void Door(bool hang_up) {
    close(far_);
    switch (GetParam().kind) {
      case Kind::kStdioPty:
        setsid();
        dup2(near_, 0);
        dup2(near_, 1);
        ioctl(0, TIOCSCTTY, 0);  // as a host's pseudo-terminal is
        setenv("KESTREL_COM1", "stdio", 1);
        break;
      case Kind::kDevicePty:
        close(near_);
        setenv("KESTREL_COM1", device_.c_str(), 1);
        break;
      case Kind::kSocket:
        setenv("KESTREL_COM1", ("fd:" + std::to_string(near_)).c_str(), 1);
        break;
    }
    InstallHangupSignals();
    UseLinkDriver(nullptr);
    testing::SetRemoteCall(60);
    clock.SetTime(12, 0, 0);
    WriteFile("DOOR.SYS", testing::DoorSysText(60));
    caller.drop_file_path = "DOOR.SYS";
    ReadDoorSys();
    caller.door_start_minute = 11 * 60 + 48;  // 12 minutes in
    OpenLink();
    ArmCarrierTrap(&OnCarrierLost);
    Tell(kOpened);
    bool paused = false;
    clock.on_sleep = [&](int) {
      if (paused) return;
      paused = true;
      Tell(kInPause);
    };
    std::string answer;
    int code = testing::EndCode(
        [&] { answer = ReadLine({.echo_fg = 15, .prompt_fg = 15, .prompt_row = 1, .prompt_col = 1}); });
    if (hang_up) {
      // Ended through the carrier-loss routine: exit 0, the drop file written
      // back (48 minutes left), no run-time error.
      bool written = Line19() == "48";
      _exit(code == 0 && written && !std::filesystem::exists("KESTRL.ERR") ? 0 : 10 + (code & 0xF));
    }
    FlushCallerOutput();  // _exit skips the door's own end, which would write it
    Tell(kAnswered);
    _exit(code == -1 && answer == "7" ? 0 : 20);
  }

  std::string Line19() {
    std::string text = ReadFile("DOOR.SYS");
    size_t at = 0;
    for (int i = 1; i < 19 && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\r', at) - at);
  }

  void Tell(char moment) {
    if (write(to_test_[1], &moment, 1) != 1) _exit(30);
    char ack;
    ssize_t n;
    // The caller's hang-up comes as SIGHUP too, which interrupts the wait.
    while ((n = read(to_door_[0], &ack, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) _exit(31);
  }

  // The test's side: waits for the child's next moment, reading the line meanwhile.
  char Next() {
    for (;;) {
      pollfd fds[2] = {{to_test_[0], POLLIN, 0}, {far_, POLLIN, 0}};
      if (poll(fds, far_ >= 0 ? 2 : 1, 10000) <= 0) return 0;
      if (far_ >= 0 && (fds[1].revents & POLLIN)) {
        char buf[4096];
        ssize_t n = read(far_, buf, sizeof buf);
        if (n > 0) seen_.append(buf, static_cast<size_t>(n));
      }
      if (fds[0].revents & POLLIN) {
        char moment = 0;
        return read(to_test_[0], &moment, 1) == 1 ? moment : 0;
      }
    }
  }
  void Go() { ASSERT_EQ(write(to_door_[1], "k", 1), 1); }
  termios Modes() {
    termios t{};
    tcgetattr(far_, &t);  // a pseudo-terminal's modes, seen from its master
    return t;
  }
  bool HasModes() const { return GetParam().kind != Kind::kSocket; }
  int ExitCode() {
    int st = 0;
    for (int i = 0; i < 500 && waitpid(child_, &st, WNOHANG) == 0; ++i) poll(nullptr, 0, 20);
    int code = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    child_ = -1;
    return code;
  }

  int far_ = -1, near_ = -1;
  std::string device_;
  int to_test_[2] = {-1, -1}, to_door_[2] = {-1, -1};
  pid_t child_ = -1;
  std::string seen_;
};

TEST_P(ReopenOnALink, ModesStayAndAKeyInThePauseIsTakenOnce) {
  child_ = fork();
  if (child_ == 0) Door(false);
  ASSERT_EQ(Next(), kOpened);
  termios before = Modes();
  Go();
  ASSERT_EQ(Next(), kInPause);
  termios during = Modes();
  // Ctrl-C, a key and Enter while the re-open pauses.
  const char typed[] = "\x03" "7\r";
  ASSERT_EQ(write(far_, typed, 3), 3);
  poll(nullptr, 0, 50);
  Go();
  ASSERT_EQ(Next(), kAnswered);
  termios after = Modes();
  Go();
  EXPECT_EQ(ExitCode(), 0) << "the answer was \"7\", and Ctrl-C ended nothing";
  for (int i = 0; i < 10; ++i) {
    pollfd pf{far_, POLLIN, 0};
    if (poll(&pf, 1, 20) <= 0) break;
    char buf[4096];
    ssize_t n = read(far_, buf, sizeof buf);
    if (n <= 0) break;
    seen_.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), '7'), 1) << ::testing::PrintToString(seen_);
  EXPECT_EQ(seen_.find("^C"), std::string::npos);
  if (HasModes()) {
    EXPECT_TRUE(SameModes(before, during)) << "the pause touched the modes";
    EXPECT_TRUE(SameModes(before, after));
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u) << "raw, no echo, no signals";
  }
}

TEST_P(ReopenOnALink, AHangUpInThePauseEndsTheCallWithTheWriteBack) {
  child_ = fork();
  if (child_ == 0) Door(true);
  ASSERT_EQ(Next(), kOpened);
  Go();
  ASSERT_EQ(Next(), kInPause);
  close(far_);  // the caller hangs up
  far_ = -1;
  Go();
  EXPECT_EQ(ExitCode(), 0) << "exit 0, the drop file written back, no KESTRL.ERR line";
}

INSTANTIATE_TEST_SUITE_P(Links, ReopenOnALink,
                         ::testing::Values(KindCase{"stdio_pty", Kind::kStdioPty},
                                           KindCase{"device_pty", Kind::kDevicePty},
                                           KindCase{"socket", Kind::kSocket}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kestrel
