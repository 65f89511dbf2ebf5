// A real download through the door: the catalogue's protocol command runs sz on
// the door's side with the link as its standard streams, the test's caller runs
// rz on its end, and the file arrives whole. Then the door takes the link back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/door_harness.h"

namespace kestrel::testing {
namespace {

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// 1.5 MB: first every byte value in order (0xFF, CAN, XON and XOFF among them),
// then a run of pseudo-random bytes, so nothing in the file is regular.
std::string Payload() {
  std::string data;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(b));
  uint32_t x = 2463534242u;
  while (data.size() < 1536 * 1024) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data.push_back(static_cast<char>(x & 0xFF));
  }
  return data;
}

// rz on the caller's end, in `dir`; its exit status, or -1 after `ms`.
std::string ReadSource(const std::string& relative) {
  std::ifstream f(std::string(TARNWICK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int Receive(int link, const std::string& dir, int ms) {
  pid_t pid = fork();
  if (pid == 0) {
    // Out of the way first: with the test's stdin closed the link may be 0 itself.
    int high = fcntl(link, F_DUPFD, 10);
    dup2(high, 0);
    dup2(high, 1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execlp("rz", "rz", "-q", "-y", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(20000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Transfer : public ::testing::TestWithParam<CallLink> {};

TEST_P(Transfer, SzToRzArrivesByteForByte) {
  if (!Have("sz") || !Have("rz")) GTEST_SKIP() << "lrzsz is not installed";
  DoorCall call(GetParam());
  const std::string payload = Payload();
  call.files.Write("files/big.bin", payload);
  // The sample Zmodem driver, as a sysop would use it.
  call.files.Write("send.sh", ReadSource("examples/drivers/zmodem.sh"));
  call.files.Write("TARNWICK.DAT", CatalogueText({{"Zmodem", "sh send.sh"}},
                                                  {{"BIG.BIN", "Every byte value.", "-", "files/big.bin"}}));
  ASSERT_TRUE(call.ToMainMenu());
  ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
  ASSERT_TRUE(call.Answer("1\r", kConfirmPrompt));
  ASSERT_TRUE(call.Answer("Y\r", kProtocolPrompt));
  ASSERT_TRUE(call.Answer("1\r", "Hit ^X several times to abort!"));

  std::string inbox = call.files.dir() + "/inbox";
  std::filesystem::create_directories(inbox);
  EXPECT_EQ(Receive(call.caller.fd(), inbox, 60000), 0);
  EXPECT_TRUE(call.files.Read("inbox/big.bin") == payload)
      << "received " << call.files.Read("inbox/big.bin").size() << " of " << payload.size() << " bytes";

  size_t after = call.caller.seen.size();
  ASSERT_TRUE(call.caller.WaitFor(kContinuePrompt, 10000, after))
      << "after the transfer the caller saw: " << ::testing::PrintToString(call.caller.seen.substr(after));
  ASSERT_TRUE(call.Answer("\r", "[Tarnwick v1.0]")) << "the banner after the transfer";
  ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000, after));
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
  EXPECT_NE(call.files.Read("door.log").find("sh send.sh files/big.bin 2400  1"), std::string::npos)
      << "the command line is logged as built";
}

// The pty as the door's standard streams is a host's terminal and the door's
// controlling one: sz must get it as its foreground to set its modes.
INSTANTIATE_TEST_SUITE_P(Links, Transfer,
                         ::testing::Values(CallLink::kSocket, CallLink::kPty, CallLink::kStdio),
                         [](const auto& p) {
                           return p.param == CallLink::kSocket ? "socketpair"
                                  : p.param == CallLink::kPty  ? "pty_device"
                                                               : "pty_stdio";
                         });

}  // namespace
}  // namespace kestrel::testing
