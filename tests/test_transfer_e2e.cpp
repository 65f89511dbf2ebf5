// Real downloads through the door: the catalogue's protocol command runs the
// sample driver (sz, sb or sx) on the door's side, the test's caller runs the
// matching receiver (rz, rb, rx) on its end, and the file arrives whole; then the
// door takes the link back. On a telnet link the caller speaks telnet as a
// client does: it answers the door's negotiation, doubles its own 0xFF bytes and
// takes the door's apart, so the driver's bytes must cross the door's telnet layer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/attach/share_protocol.h"
#include "platform/console/ansi.h"
#include "platform/console/text_screen.h"
#include "support/door_harness.h"
#include "support/telnet_caller.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A little over 1 MB, a multiple of 1024 (XMODEM pads a short last block):
// every byte value in order, runs that look like telnet commands, line ends and
// flow-control bytes (IAC, CR NUL, CR LF, CAN, XON, XOFF), then pseudo-random
// bytes, so nothing in the file is regular.
std::string Payload() {
  std::string data;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(b));
  const std::string tricky("\xff\xff\xff\xfb\x01\r\n\r\x00\r\x18\x18\x18\x18\x18\x11\x13\xff\xf0\xff\xfa\xff", 23);
  for (int i = 0; i < 400; ++i) data += tricky;
  uint32_t x = 2463534242u;
  while (data.size() < 1025 * 1024) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data.push_back(static_cast<char>(x & 0xFF));
  }
  data.back() = 'E';  // no padding byte at the end for a receiver to take for one
  return data;
}

std::string ReadSource(const std::string& relative) {
  std::ifstream f(std::string(TARNWICK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Bytes waiting to go to `fd`, written as far as it takes them now.
void Push(int fd, std::string& pending) {
  while (!pending.empty()) {
    ssize_t n = send(fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) return;
    pending.erase(0, static_cast<size_t>(n));
  }
}

// The receiver behind the caller's telnet: its bytes escaped to the door, with
// an IAC NOP now and then (a client's keep-alive), the door's taken apart for it.
// Everything the door sent is kept in `caller.seen` as it came.
// With `hang_up_after` set the caller hangs up once that many bytes have come,
// with the receiver still running (then -3). `flood` goes to the door between
// the receiver's bytes each time another `flood_every` bytes have come.
int ReceiveThroughTelnet(CallerEnd& caller, TelnetCaller& telnet, const std::string& dir,
                         const std::vector<std::string>& argv, int ms, size_t hang_up_after = 0,
                         const std::string& flood = "", size_t flood_every = 0) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  pid_t pid = StartReceiver(sv[1], dir, argv);
  close(sv[1]);
  auto end = SteadyClock::now() + std::chrono::milliseconds(ms);
  std::string to_door = telnet.replies, to_receiver;
  telnet.replies.clear();
  int writes = 0, status = -2;
  const size_t seen_at_start = caller.seen.size();
  size_t next_flood = flood_every;
  char buf[65536];
  while (status == -2) {
    if (!flood.empty() && caller.seen.size() - seen_at_start >= next_flood) {
      to_door += flood;
      next_flood += flood_every;
    }
    if (hang_up_after > 0 && caller.seen.size() - seen_at_start >= hang_up_after) {
      caller.Close();
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(sv[0]);
      return -3;
    }
    pollfd fds[2] = {{caller.fd(), static_cast<short>(POLLIN | (to_door.empty() ? 0 : POLLOUT)), 0},
                     {sv[0], static_cast<short>(POLLIN | (to_receiver.empty() ? 0 : POLLOUT)), 0}};
    poll(fds, 2, 20);
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(caller.fd(), buf, sizeof buf);
      if (n > 0) {
        caller.seen.append(buf, static_cast<size_t>(n));
        to_receiver += telnet.FromDoor(std::string_view(buf, static_cast<size_t>(n)));
        to_door += telnet.replies;
        telnet.replies.clear();
      }
    }
    if (fds[1].revents & POLLIN) {
      ssize_t n = read(sv[0], buf, sizeof buf);
      if (n > 0) {
        to_door += TelnetCaller::ToDoor(std::string_view(buf, static_cast<size_t>(n)));
        if (++writes % 8 == 0) to_door += std::string("\xff\xf1", 2);
      }
    }
    Push(caller.fd(), to_door);
    Push(sv[0], to_receiver);
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    } else if (SteadyClock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      status = -1;
    }
  }
  // Its last words (a ZMODEM "OO") are still in the pair.
  for (ssize_t n; (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    to_door += TelnetCaller::ToDoor(std::string_view(buf, static_cast<size_t>(n)));
  for (int i = 0; i < 50 && !to_door.empty(); ++i) {
    Push(caller.fd(), to_door);
    if (!to_door.empty()) usleep(10000);
  }
  close(sv[0]);
  return status;
}

struct Protocol {
  const char* name;
  const char* driver;                 // the sample under examples/drivers/
  std::vector<std::string> receiver;  // run in the caller's inbox
  const char* beside = nullptr;       // a sample driver this one runs, copied beside it
};

const Protocol kZmodem{"zmodem", "zmodem.sh", {"rz", "-q", "-y"}};
const Protocol kYmodem{"ymodem", "ymodem.sh", {"rb", "-q", "-y"}};
const Protocol kXmodem{"xmodem", "xmodem.sh", {"rx", "-q", "-y", "big.bin"}};
const Protocol kXmodem1k{"xmodem-1k", "xmodem-1k.sh", {"rx", "-q", "-y", "big.bin"}, "xmodem.sh"};

struct TransferCase {
  const char* name;
  CallLink kind;
  const char* suffix;
  Protocol protocol;
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class Transfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(Transfer, ArrivesByteForByteThenTheMenuAgain) {
  const TransferCase& c = GetParam();
  for (const char* program : {"sz", "rz", "sb", "rb", "sx", "rx"})
    if (!HaveProgram(program)) GTEST_SKIP() << "lrzsz is not installed";
  DoorCall call(c.kind);
  call.link_suffix = c.suffix;
  const bool telnet = std::string(c.suffix).find(",telnet") != std::string::npos;
  const std::string payload = Payload();
  call.files.Write("files/big.bin", payload);
  // The sample driver, as a sysop would use it.
  call.files.Write("send.sh", ReadSource(std::string("examples/drivers/") + c.protocol.driver));
  if (c.protocol.beside)
    call.files.Write(c.protocol.beside, ReadSource(std::string("examples/drivers/") + c.protocol.beside));
  call.files.Write("TARNWICK.DAT", CatalogueText({{c.protocol.name, "sh send.sh"}},
                                                  {{"BIG.BIN", "Every byte value.", "-", "files/big.bin"}}));
  ASSERT_TRUE(call.ToMainMenu());
  TelnetCaller client;
  size_t fed = 0;
  auto feed = [&] {
    client.FromDoor(std::string_view(call.caller.seen).substr(fed));
    fed = call.caller.seen.size();
    call.caller.Send(client.replies);
    client.replies.clear();
  };
  if (telnet) feed();  // the door's opening negotiation, answered
  ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
  ASSERT_TRUE(call.Answer("1\r", kConfirmPrompt));
  ASSERT_TRUE(call.Answer("Y\r", kProtocolPrompt));
  ASSERT_TRUE(call.Answer("1\r", "Hit ^X several times to abort!"));

  std::string inbox = call.files.dir() + "/inbox";
  std::filesystem::create_directories(inbox);
  auto deadline = SteadyClock::now() + std::chrono::seconds(90);
  if (telnet) {
    feed();
    EXPECT_TRUE(client.door_sends_binary && client.door_takes_binary) << "BINARY asked both ways";
    EXPECT_EQ(ReceiveThroughTelnet(call.caller, client, inbox, c.protocol.receiver, 90000), 0);
  } else {
    EXPECT_EQ(EndOf(StartReceiver(call.caller.fd(), inbox, c.protocol.receiver), deadline), 0);
  }
  const std::string got = call.files.Read("inbox/big.bin");
  EXPECT_TRUE(got == payload) << "received " << got.size() << " of " << payload.size() << " bytes";

  size_t after = call.caller.seen.size();
  ASSERT_TRUE(call.caller.WaitFor(kContinuePrompt, 15000, after))
      << "after the transfer the caller saw: " << ::testing::PrintToString(call.caller.seen.substr(after));
  ASSERT_TRUE(call.Answer("\r", "[Tarnwick v1.0]")) << "the banner after the transfer";
  ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000, after));
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
  EXPECT_NE(call.files.Read("door.log").find("sh send.sh files/big.bin 2400  1"), std::string::npos)
      << "the command line is logged as built";
}

// The sysop's viewer of a headless door, as a test holds it: the door's own
// screen as it sends it over the node's socket.
class DoorScreen {
 public:
  explicit DoorScreen(const std::string& socket_path) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_path.c_str());
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const char hello[] = {share::kHello, share::kAttach};
    connected_ = send(fd_, hello, sizeof hello, 0) == 2;
  }
  ~DoorScreen() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  // The screen as the door has it once it has sent no change for half a second.
  bool Settled(int ms) {
    auto end = SteadyClock::now() + std::chrono::milliseconds(ms);
    std::string buf(share::kLargestMessage, '\0');
    while (SteadyClock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 500) <= 0) return !cells_.empty();
      ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) return false;
      if (buf[0] != share::kScreen || static_cast<size_t>(n) != share::kScreenMessage) continue;
      cells_ = buf.substr(1, share::kCellBytes);
      const char drawn = share::kDrawn;
      send(fd_, &drawn, 1, 0);  // the next change may come
    }
    return false;
  }
  Cell At(int row, int col) const {
    const size_t at = static_cast<size_t>(((row - 1) * 80 + col - 1) * 2);
    return {static_cast<uint8_t>(cells_[at]), static_cast<uint8_t>(cells_[at + 1])};
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string cells_;
};

// After a real download the caller's screen, rebuilt from every byte that came
// (the driver's included), shows cell for cell what the door's own screen does
// on rows 1 to 23: the driver's last words and leftover bytes painted over, the
// prompt on a row of its own.
TEST(Transfer, TheCallersScreenIsTheDoorsAgainAfterTheDriver) {
  for (const char* program : {"sz", "rz", "sx", "rx"})
    if (!HaveProgram(program)) GTEST_SKIP() << "lrzsz is not installed";
  // What the caller's terminal shows before its receiver starts: sz's opening
  // header (a terminal that does not start its receiver on it shows it as text),
  // the XMODEM sample's words to start one by hand.
  const struct {
    Protocol protocol;
    const char* cue;
  } cases[] = {{kZmodem, "B00"}, {kXmodem, "Start your XMODEM receive now.\r\n"}};
  for (const auto& [protocol, cue] : cases) {
    SCOPED_TRACE(protocol.name);
    DoorCall call(CallLink::kSocket);
    call.files.Write("files/big.bin", Payload().substr(0, 64 * 1024));
    call.files.Write("send.sh", ReadSource(std::string("examples/drivers/") + protocol.driver));
    call.files.Write("TARNWICK.DAT", CatalogueText({{protocol.name, "sh send.sh"}},
                                                    {{"BIG.BIN", "Every byte value.", "-", "files/big.bin"}}));
    ASSERT_TRUE(call.ToMainMenu());
    DoorScreen door_screen(call.files.dir() + "/run/node1.sock");
    ASSERT_TRUE(door_screen.connected());
    ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
    ASSERT_TRUE(call.Answer("1\r", kConfirmPrompt));
    ASSERT_TRUE(call.Answer("Y\r", kProtocolPrompt));
    ASSERT_TRUE(call.Answer("1\r", cue));
    const std::string inbox = call.files.dir() + "/inbox";
    std::filesystem::create_directories(inbox);
    EXPECT_EQ(EndOf(StartReceiver(call.caller.fd(), inbox, protocol.receiver),
                    SteadyClock::now() + std::chrono::seconds(60)),
              0);
    const size_t after = call.caller.seen.size();
    ASSERT_TRUE(call.caller.WaitFor(kContinuePrompt, 15000, after));
    call.caller.ReadFor(300);
    ASSERT_TRUE(door_screen.Settled(10000));

    TextScreen seen;
    seen.SetRegion(1, 24);  // the caller's screen is taller than the door's rows
    AnsiInterpreter ansi(seen);
    ansi.Feed(call.caller.seen);
    for (int row = 1; row <= 23; ++row) {
      std::string caller_row, door_row;
      for (int col = 1; col <= 80; ++col) {
        const Cell c = seen.At(row, col), d = door_screen.At(row, col);
        caller_row += static_cast<char>(c.ch);
        door_row += static_cast<char>(d.ch);
        // A blank shows only its background.
        const uint8_t mask = d.ch == ' ' ? 0x70 : 0xFF;
        EXPECT_EQ(c.attr & mask, d.attr & mask) << "row " << row << ", column " << col;
      }
      EXPECT_EQ(caller_row, door_row) << "row " << row;
    }
    // The door's screen, and so the caller's, has the prompt on a row of its own.
    bool prompt_alone = false;
    for (int row = 1; row <= 23; ++row) {
      std::string text;
      for (int col = 1; col <= 80; ++col) text += static_cast<char>(door_screen.At(row, col).ch);
      const size_t from = text.find_first_not_of(' ');
      if (from != std::string::npos && text.substr(from, text.find_last_not_of(' ') + 1 - from) == kContinuePrompt)
        prompt_alone = true;
    }
    EXPECT_TRUE(prompt_alone);
    ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
    ASSERT_TRUE(call.Answer("Q\r", "reloads."));
    EXPECT_EQ(call.door.Wait(10000), 0);
  }
}

// The pty as the door's standard streams is a host's terminal and the door's
// controlling one: sz must get it as its foreground to set its modes.
INSTANTIATE_TEST_SUITE_P(
    Links, Transfer,
    ::testing::Values(TransferCase{"socketpair_zmodem", CallLink::kSocket, "", kZmodem},
                      TransferCase{"pty_device_zmodem", CallLink::kPty, "", kZmodem},
                      TransferCase{"pty_stdio_zmodem", CallLink::kStdio, "", kZmodem},
                      TransferCase{"telnet_zmodem", CallLink::kSocket, ",telnet", kZmodem},
                      TransferCase{"telnet_ymodem", CallLink::kSocket, ",telnet", kYmodem},
                      TransferCase{"telnet_xmodem", CallLink::kSocket, ",telnet", kXmodem},
                      TransferCase{"telnet_xmodem_1k", CallLink::kSocket, ",telnet", kXmodem1k},
                      TransferCase{"telnet_utf8_zmodem", CallLink::kSocket, ",telnet,utf8", kZmodem},
                      TransferCase{"telnet_utf8_ymodem", CallLink::kSocket, ",telnet,utf8", kYmodem},
                      TransferCase{"telnet_utf8_xmodem", CallLink::kSocket, ",telnet,utf8", kXmodem}),
    [](const auto& p) { return std::string(p.param.name); });

// The processes below `pid`, from the process table.
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> found = {pid};
  for (size_t i = 0; i < found.size(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      size_t paren = line.rfind(')');
      if (paren == std::string::npos) continue;
      std::istringstream rest(line.substr(paren + 2));
      char state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == found[i] && state != 'Z') found.push_back(std::stoi(name));
    }
  }
  found.erase(found.begin());
  return found;
}

bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, comm, state;
  return !(stat >> id >> comm >> state) || state == "Z";
}

// sx can wait for ever for an answer that never comes; the sample driver stops it
// once the caller has been silent too long (bounds shortened for the test), and
// leaves nothing running.
TEST(SampleDrivers, XmodemStopsWhenTheCallerFallsSilent) {
  if (!HaveProgram("sx")) GTEST_SKIP() << "lrzsz is not installed";
  struct Case {
    const char* name;
    bool answer_once;  // the caller starts the transfer, then says no more
  } cases[] = {{"never started", false}, {"silent after the first block", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFiles files;
    files.Write("xmodem.sh", ReadSource("examples/drivers/xmodem.sh"));
    files.Write("big.bin", Payload());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int high = fcntl(sv[1], F_DUPFD, 10);
      dup2(high, 0);
      dup2(high, 1);
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 2);
      if (chdir(files.dir().c_str()) != 0) _exit(126);
      setpgid(0, 0);
      setenv("XMODEM_IDLE_SECONDS", "2", 1);
      setenv("XMODEM_START_SECONDS", "3", 1);
      execl("/bin/sh", "sh", "xmodem.sh", "big.bin", "2400", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    auto start = SteadyClock::now();
    if (c.answer_once) {
      poll(nullptr, 0, 300);
      ASSERT_EQ(write(sv[0], "", 1), 1);  // NAK: send, checksum mode
    }
    int status = EndOf(pid, start + std::chrono::seconds(15));
    auto took = SteadyClock::now() - start;
    EXPECT_NE(status, -1) << "still running after 15 s";
    EXPECT_NE(status, 0) << "a stopped transfer is no success";
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_GE(took, std::chrono::seconds(c.answer_once ? 2 : 3));
    EXPECT_EQ(kill(-pid, 0), -1) << "sx or the watch outlived the script";
    kill(-pid, SIGKILL);  // only if something was left behind
    close(sv[0]);
  }
}

// A sample driver run as the door runs it: `fd` as its standard input and
// output (and its controlling terminal when it is one), standard error into
// err.txt in `dir`, in a process group of its own.
pid_t StartDriver(const std::string& dir, int fd, const std::string& driver, const std::string& file,
                  const std::string& speed) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int high = fcntl(fd, F_DUPFD, 10);
    if (isatty(high)) ioctl(high, TIOCSCTTY, 0);
    dup2(high, 0);
    dup2(high, 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    execl("/bin/sh", "sh", driver.c_str(), file.c_str(), speed.c_str(), "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// What arrives on `fd` until `done` holds for it or `ms` pass (or the far end closes).
std::string ReadUntil(int fd, int ms, const std::function<bool(const std::string&)>& done) {
  std::string got;
  char buf[4096];
  for (auto end = SteadyClock::now() + std::chrono::milliseconds(ms); SteadyClock::now() < end && !done(got);) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The samples speak to the caller where the caller must act: a receive to
// start by hand (YMODEM, XMODEM) before the sender starts, a file that is not
// there (told, and nothing sent; the path is the sysop's). On a local call the
// sysop's screen gets no word.
TEST(SampleDrivers, TellTheCallerWhatToDo) {
  for (const char* program : {"sz", "sb", "sx"})
    if (!HaveProgram(program)) GTEST_SKIP() << "lrzsz is not installed";
  const std::string kGone = "\r\nSorry, that file is not on the board just now. Nothing was sent.\r\n";
  struct Case {
    const char* name;
    const char* driver;
    const char* file;
    const char* speed;
    std::string caller_sees;  // all of it, within a second
    bool ends_failed;         // else still sending when looked at
  } cases[] = {
      {"ymodem asks for the receive", "ymodem.sh", "a.bin", "2400", "\r\nStart your YMODEM (batch) receive now.\r\n", false},
      {"xmodem asks for the receive", "xmodem.sh", "a.bin", "2400", "\r\nStart your XMODEM receive now.\r\n", false},
      {"xmodem-1k asks for the receive", "xmodem-1k.sh", "a.bin", "2400",
       "\r\nStart your XMODEM-1K receive now.\r\n", false},
      {"zmodem, no file", "zmodem.sh", "gone/x.zip", "2400", kGone, true},
      {"ymodem, no file", "ymodem.sh", "gone/x.zip", "2400", kGone, true},
      {"xmodem, no file", "xmodem.sh", "gone/x.zip", "2400", kGone, true},
      {"xmodem, no file, local", "xmodem.sh", "gone/x.zip", "LOCAL", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFiles files;
    files.Write(c.driver, ReadSource(std::string("examples/drivers/") + c.driver));
    files.Write("xmodem.sh", ReadSource("examples/drivers/xmodem.sh"));  // what xmodem-1k.sh runs
    files.Write("a.bin", "some bytes\n");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    pid_t pid = StartDriver(files.dir(), sv[1], c.driver, c.file, c.speed);
    close(sv[1]);
    // Neither sb nor sx sends a byte before the receiver's first answer.
    const std::string seen = ReadUntil(sv[0], 1000, [](const std::string&) { return false; });
    EXPECT_EQ(seen, c.caller_sees);
    int status = EndOf(pid, SteadyClock::now() + std::chrono::seconds(c.ends_failed ? 10 : 0));
    if (c.ends_failed) {
      EXPECT_EQ(status, 1);
      EXPECT_NE(files.Read("err.txt").find(std::string(c.file) + " is not there"), std::string::npos)
          << files.Read("err.txt");
      EXPECT_FALSE(std::filesystem::exists(files.dir() + "/downloads/x.zip"));
    } else {
      EXPECT_EQ(status, -1) << "the sender waits for the receiver";
    }
    kill(-pid, SIGKILL);
    close(sv[0]);
  }
}

// sz's extra "OO" is for a receiver that has just finished; after a transfer
// the caller cancelled it would only show on the caller's screen.
TEST(SampleDrivers, ZmodemSaysOoOnlyAfterASuccess) {
  if (!HaveProgram("sz")) GTEST_SKIP() << "lrzsz is not installed";
  DoorFiles files;
  files.Write("zmodem.sh", ReadSource("examples/drivers/zmodem.sh"));
  files.Write("big.bin", Payload());
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);  // sz's line is a terminal
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  pid_t pid = StartDriver(files.dir(), slave, "zmodem.sh", "big.bin", "2400");
  close(slave);
  std::string seen = ReadUntil(master, 10000, [](const std::string& got) { return got.find("B00") != std::string::npos; });
  ASSERT_NE(seen.find("B00"), std::string::npos) << "no ZMODEM header from sz";
  const std::string cancel(10, '\x18');
  ASSERT_EQ(write(master, cancel.data(), cancel.size()), static_cast<ssize_t>(cancel.size()));
  const size_t cancelled_at = seen.size();
  seen += ReadUntil(master, 10000, [](const std::string&) { return false; });  // until the pty closes
  EXPECT_NE(EndOf(pid, SteadyClock::now() + std::chrono::seconds(10)), 0) << "a cancelled transfer";
  EXPECT_EQ(seen.find("OO", cancelled_at), std::string::npos) << ::testing::PrintToString(seen.substr(cancelled_at));
  kill(-pid, SIGKILL);
  close(master);
}

// A telnet call that has chosen the sample ZMODEM driver for `payload`, up to
// the driver's start; the caller's inbox in `inbox`.
void StartZmodemThroughTelnet(DoorCall& call, TelnetCaller& client, const std::string& payload, std::string& inbox) {
  call.link_suffix = ",telnet";
  call.files.Write("files/big.bin", payload);
  call.files.Write("send.sh", ReadSource("examples/drivers/zmodem.sh"));
  call.files.Write("TARNWICK.DAT", CatalogueText({{"Zmodem", "sh send.sh"}},
                                                  {{"BIG.BIN", "Every byte value.", "-", "files/big.bin"}}));
  ASSERT_TRUE(call.ToMainMenu());
  client.FromDoor(call.caller.seen);
  call.caller.Send(client.replies);
  client.replies.clear();
  ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
  ASSERT_TRUE(call.Answer("1\r", kConfirmPrompt));
  ASSERT_TRUE(call.Answer("Y\r", kProtocolPrompt));
  size_t fed = call.caller.seen.size();
  ASSERT_TRUE(call.Answer("1\r", "Hit ^X several times to abort!"));
  client.FromDoor(std::string_view(call.caller.seen).substr(fed));
  inbox = call.files.dir() + "/inbox";
  std::filesystem::create_directories(inbox);
}

// A caller's client that sends subnegotiations longer than the telnet library
// holds, again and again during a download: each is dropped whole and none of
// its bytes reaches the driver, so the file arrives whole and in good time.
TEST(TransferFlood, OversizedSubnegotiationsNeverReachTheDriver) {
  if (!HaveProgram("sz") || !HaveProgram("rz")) GTEST_SKIP() << "lrzsz is not installed";
  DoorCall call;
  TelnetCaller client;
  const std::string payload = Payload();
  std::string inbox;
  ASSERT_NO_FATAL_FAILURE(StartZmodemThroughTelnet(call, client, payload, inbox));
  const size_t fed = call.caller.seen.size();
  // A terminal-type subnegotiation that ends in ZMODEM's cancel bytes past the
  // library's buffer: a driver that got them would give up the file.
  std::string body = std::string(16400, '\x01') + std::string(10, '\x18');
  std::string flood = std::string("\xff\xfa\x18", 3) + body + std::string("\xff\xf0", 2);
  auto start = SteadyClock::now();
  EXPECT_EQ(ReceiveThroughTelnet(call.caller, client, inbox, kZmodem.receiver, 90000, 0, flood, 200 * 1024), 0);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(60)) << "the floods stalled the transfer";
  const std::string got = call.files.Read("inbox/big.bin");
  EXPECT_TRUE(got == payload) << "received " << got.size() << " of " << payload.size() << " bytes";
  ASSERT_TRUE(call.caller.WaitFor(kContinuePrompt, 15000, fed));
}

// The caller hangs up in the middle of the file: the driver and everything it
// started end with the call, and the drop file is written back.
TEST(TransferHangUp, MidRelayEndsTheDriverAndWritesTheDropFileBack) {
  if (!HaveProgram("sz") || !HaveProgram("rz")) GTEST_SKIP() << "lrzsz is not installed";
  DoorCall call;
  TelnetCaller client;
  std::string inbox;
  ASSERT_NO_FATAL_FAILURE(StartZmodemThroughTelnet(call, client, Payload(), inbox));

  std::vector<pid_t> below;
  for (int i = 0; i < 100 && below.size() < 2; ++i) {
    poll(nullptr, 0, 20);
    below = Descendants(call.door.pid());  // the shell and sz
  }
  ASSERT_FALSE(below.empty());
  EXPECT_EQ(ReceiveThroughTelnet(call.caller, client, inbox, kZmodem.receiver, 30000, 300 * 1024), -3);
  auto start = SteadyClock::now();
  EXPECT_EQ(call.door.Wait(10000), 0);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(5));
  for (pid_t pid : below) {
    for (int i = 0; i < 50 && !Gone(pid); ++i) poll(nullptr, 0, 20);
    EXPECT_TRUE(Gone(pid)) << "process " << pid << " outlived the call";
    if (!Gone(pid)) kill(pid, SIGKILL);
  }
  EXPECT_EQ(call.files.Line("DOOR.SYS", 17), "03-14-93") << "the drop file was written back";
}

}  // namespace
}  // namespace kestrel::testing
