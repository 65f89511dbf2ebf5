// Each link kind over real descriptors: socket pairs for fd:K, a pseudo-terminal
// for a device path, a loopback listener for tcp, and telnet over a socket pair.
// The test holds the far end and plays the caller.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/link/link_drivers.h"
#include "platform/link/link_value.h"
#include "platform/link/serial_kit.h"
#include "support/door_harness.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

using testing::KestrelTest;
using testing::LoopbackListener;

// Everything the far end can read within `ms` of quiet.
std::string Drain(int fd, int ms = 200) {
  std::string got;
  char buf[4096];
  pollfd pf{fd, POLLIN, 0};
  // Each chunk restarts the quiet period, so the total time can exceed `ms`. A timeout, end of
  // file or read error ends the loop with what has been collected.
  while (poll(&pf, 1, ms) == 1 && (pf.revents & POLLIN)) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void Put(int fd, std::string_view bytes) {
  // A short write counts as a failure too. The assertion leaves only this helper, and the calling
  // test goes on.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What the door reads, after giving the bytes time to arrive.
std::string ReadAll() {
  std::string got;
  // The quiet count is not reset when a byte arrives: the whole call allows 20 empty looks of 10
  // ms, about 200 ms of waiting in all. A received NUL looks the same as no byte, so it never
  // appears in the result.
  for (int quiet = 0; quiet < 20;) {
    // As the door reads: a byte test, which looks at the line, then the byte.
    int b = CallerByteWaiting() ? ReadCallerByte() : 0;
    if (b == 0) {
      ++quiet;
      poll(nullptr, 0, 10);
      continue;
    }
    got.push_back(static_cast<char>(b));
  }
  return got;
}

// Counts calls of the carrier trap. It is a global because the trap is a plain function with no
// object to hold the count; SetUp resets it.
int g_losses = 0;
void CountLoss() { ++g_losses; }

class LinkDriverTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    // Writing to a closed peer would otherwise kill the test process with SIGPIPE. Ignored, the
    // write fails with an error that the link code can handle.
    signal(SIGPIPE, SIG_IGN);
    g_losses = 0;
  }
  void TearDown() override {
    KestrelTest::TearDown();
    // The environment belongs to the whole process, so a value left here would reach later tests.
    unsetenv("KESTREL_COM2");
    for (int fd : fds_) close(fd);
  }
  // Opens port 2 from a KESTREL_COM2 value, as the door would.
  bool OpenValue(const std::string& value) {
    setenv("KESTREL_COM2", value.c_str(), 1);
    // Clears the driver in use, so that KitOpen makes its choice from the environment value just
    // set.
    UseLinkDriver(nullptr);
    uint16_t status = 0;
    return KitOpen(2, 0, 0, status);
  }
  // Both ends go into fds_, so callers don't close them. A test that wants the peer gone shuts the
  // connection down instead.
  void SocketPair(int& door, int& caller) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    door = sv[0];
    caller = sv[1];
    fds_.push_back(door);
    fds_.push_back(caller);
  }
  // Closed in TearDown. A test that closes one of these itself must also take it out of the list,
  // or the second close could hit a number already reused for something else.
  std::vector<int> fds_;
};

TEST(LinkSpecTest, ValuesAsHostsWriteThem) {
  struct Case {
    const char* value;
    LinkKind kind;
    int in, out;
    const char* path;
    const char* port;
    bool telnet, utf8;
  } cases[] = {
      {"/dev/ttyS0", LinkKind::kDevice, -1, -1, "/dev/ttyS0", "", false, false},
      {"fd:3", LinkKind::kFd, 3, 3, "", "", false, false},
      {"fd:5:6", LinkKind::kFd, 5, 6, "", "", false, false},
      {"fd:3,telnet", LinkKind::kFd, 3, 3, "", "", true, false},
      {"FD:7,TELNET", LinkKind::kFd, 7, 7, "", "", true, false},
      {"stdio", LinkKind::kStdio, 0, 1, "", "", false, false},
      {"stdio,telnet", LinkKind::kStdio, 0, 1, "", "", true, false},
      {"tcp:127.0.0.1:2323", LinkKind::kTcp, -1, -1, "127.0.0.1", "2323", false, false},
      {"tcp:[::1]:23,telnet", LinkKind::kTcp, -1, -1, "::1", "23", true, false},
      {"fd:x", LinkKind::kBroken, -1, -1, "", "", false, false},
      {"fd:-1", LinkKind::kBroken, -1, -1, "", "", false, false},
      {"tcp:nohost", LinkKind::kBroken, -1, -1, "", "", false, false},
      {"tcp:host:", LinkKind::kBroken, -1, -1, "", "", false, false},
      {"", LinkKind::kBroken, -1, -1, "", "", false, false},
      {"fd:3,utf8", LinkKind::kFd, 3, 3, "", "", false, true},
      {"fd:3,telnet,utf8", LinkKind::kFd, 3, 3, "", "", true, true},
      {"fd:3,UTF8,Telnet", LinkKind::kFd, 3, 3, "", "", true, true},
      {"stdio,utf8", LinkKind::kStdio, 0, 1, "", "", false, true},
      {"/dev/ttyUSB0,utf8", LinkKind::kDevice, -1, -1, "/dev/ttyUSB0", "", false, true},
      {"tcp:bbs:23,telnet,utf8", LinkKind::kTcp, -1, -1, "bbs", "23", true, true},
      // A suffix typed wrong names no link, not a device called "stdio,telent".
      {"stdio,telent", LinkKind::kBroken, -1, -1, "", "", false, false},
      {"/dev/ttyS0,telnet,utf-8", LinkKind::kBroken, -1, -1, "", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LinkChoice s = ParseLinkChoice(c.value);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.in_fd, c.in);
    EXPECT_EQ(s.out_fd, c.out);
    EXPECT_EQ(s.path, c.path);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.telnet, c.telnet);
    EXPECT_EQ(s.utf8, c.utf8);
  }
}

TEST_F(LinkDriverTest, UnopenableLinksFailToOpen) {
  // Supplies a well-formed descriptor number that is no longer open, unlike "fd:x", which fails in
  // parsing.
  int dead[2];
  ASSERT_EQ(pipe(dead), 0);
  close(dead[0]);
  close(dead[1]);
  // This path exists and can be opened, so it is refused for not being a terminal.
  WriteFile("plain.txt", "not a terminal");
  // A port nothing listens on: bound, then closed.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the system pick a free port, which getsockname then reads back. Without a listen
  // call, connections to it are refused.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), len), 0);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::string refused = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // Must be closed before the loop: new descriptors take the lowest free number, so this socket
  // may be holding the dead pipe's number.
  close(s);
  for (std::string value : {std::string("/dev/no-such-port"), dir + "/plain.txt",
                            "fd:" + std::to_string(dead[0]), std::string("fd:x"), refused,
                            refused + ",telnet"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(OpenValue(value));
    EXPECT_FALSE(LinkIsOpen());
  }
}

// Only the port's default device, taken with nothing naming the link, gets the
// line that says which device the door waits on and how to name another.
TEST_F(LinkDriverTest, TheDefaultDeviceIsNamedWithTheVariableForAnother) {
  unsetenv("KESTREL_COM3");
  LinkValueFor(3);
  EXPECT_EQ(DefaultDeviceNotice(3),
            "the caller link is /dev/ttyS2, the default for COM3 (KESTREL_COM3 is not set): waiting for a caller "
            "there; KESTREL_COM3 names another (a device path, fd:K, stdio or tcp:HOST:PORT)");
  setenv("KESTREL_COM3", "/dev/ttyS2", 1);
  LinkValueFor(3);
  EXPECT_EQ(DefaultDeviceNotice(3), "");
  unsetenv("KESTREL_COM3");
  SetDropFileLink(3, "fd:7", "DOOR32.SYS line 2 (handle 7)");
  LinkValueFor(3);
  EXPECT_EQ(DefaultDeviceNotice(3), "");
}

TEST_F(LinkDriverTest, SocketPairCarriesBothWaysUntilThePeerCloses) {
  int door, caller;
  SocketPair(door, caller);
  ASSERT_TRUE(OpenValue("fd:" + std::to_string(door)));
  ArmCarrierTrap(CountLoss);
  // All 256 values, including NUL, 0xFF and the flow-control characters, so a layer that treats
  // one of them specially shows up.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  SendToCaller(all_bytes);
  FlushCallerOutput();
  EXPECT_EQ(Drain(caller), all_bytes) << "no byte changed on a plain link";
  Put(caller, std::string("S\r\xff\x18", 4));
  EXPECT_EQ(ReadAll(), std::string("S\r\xff\x18", 4));
  EXPECT_FALSE(CarrierLost());
  // Shutting down ends both directions for the door while the descriptor stays valid for TearDown
  // to close.
  shutdown(caller, SHUT_RDWR);
  EXPECT_TRUE(CarrierLost());
  EXPECT_EQ(g_losses, 0) << "testing the carrier raises nothing";
  SendToCaller("into the void");
  FlushCallerOutput();
  // Unlike CarrierLost, which only reports, sending and testing for a byte each run the trap when
  // they meet the loss. The count therefore goes from 0 to 1 here and to 2 after
  // CallerByteWaiting.
  EXPECT_EQ(g_losses, 1) << "the write met the closed peer";
  EXPECT_FALSE(CallerByteWaiting());
  EXPECT_EQ(g_losses, 2);
  CloseLink();
  // F_GETFD fails only on a descriptor that isn't open, so any other result shows that CloseLink
  // left it alone.
  EXPECT_NE(fcntl(door, F_GETFD), -1) << "the host's descriptor stays open";
}

int g_stalls = 0;
void CountStall() { ++g_stalls; }
int64_t AThirdOfASecond() { return 300; }

// A caller who stops reading holds no wait past the caller wait limit, on any
// kind of line; what cannot be sent is dropped and never waited for again, and
// it is no carrier loss.
TEST_F(LinkDriverTest, ACallerWhoStopsReadingIsGivenUpAtTheWaitLimit) {
  for (const char* kind : {"socket", "socket,telnet", "pipe pair"}) {
    SCOPED_TRACE(kind);
    g_stalls = g_losses = 0;
    int in = -1, out = -1, reader = -1;  // nobody reads `reader`
    if (std::string(kind) == "pipe pair") {
      int to_door[2], from_door[2];
      ASSERT_EQ(pipe(to_door), 0);
      ASSERT_EQ(pipe(from_door), 0);
      fds_.insert(fds_.end(), {to_door[0], to_door[1], from_door[0], from_door[1]});
      in = to_door[0];
      out = from_door[1];
      reader = from_door[0];
      ASSERT_TRUE(OpenValue("fd:" + std::to_string(in) + ":" + std::to_string(out)));
    } else {
      SocketPair(in, reader);
      ASSERT_TRUE(OpenValue("fd:" + std::to_string(in) + (std::string(kind) == "socket" ? "" : ",telnet")));
    }
    ArmCarrierTrap(CountLoss);
    SetCallerWaitLimit(&AThirdOfASecond, &CountStall);
    auto start = std::chrono::steady_clock::now();
    SendToCaller(std::string(4 << 20, 'x'));
    FlushCallerOutput();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(g_stalls, 1);
    start = std::chrono::steady_clock::now();
    SendToCaller("the goodbye");
    FlushCallerOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(g_stalls, 1);
    EXPECT_EQ(g_losses, 0);
    EXPECT_FALSE(CarrierLost());
    CloseLink();
    SetCallerWaitLimit(nullptr, nullptr);
  }
}

TEST_F(LinkDriverTest, PipePairIsInputThenOutput) {
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe(to_door), 0);
  ASSERT_EQ(pipe(from_door), 0);
  // The door reads from to_door[0] and writes to from_door[1]; the test uses the opposite ends.
  fds_.insert(fds_.end(), {to_door[0], to_door[1], from_door[0], from_door[1]});
  ASSERT_TRUE(OpenValue("fd:" + std::to_string(to_door[0]) + ":" + std::to_string(from_door[1])));
  EXPECT_EQ(LinkInFd(), to_door[0]);
  EXPECT_EQ(LinkOutFd(), from_door[1]);
  SendToCaller("menu");
  FlushCallerOutput();
  EXPECT_EQ(Drain(from_door[0]), "menu");
  Put(to_door[1], "q");
  EXPECT_EQ(ReadAll(), "q");
  // Only the reader of the output pipe goes away and the input pipe keeps its writer, so the loss
  // has to be noticed on the output side.
  close(from_door[0]);
  fds_.erase(std::find(fds_.begin(), fds_.end(), from_door[0]));
  EXPECT_TRUE(CarrierLost()) << "the caller stopped reading";
}

TEST_F(LinkDriverTest, PseudoTerminalAsDeviceIsRawAndRestored) {
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  fds_.push_back(master);
  // The settings before the door touches the terminal, the reference for both the unchanged speed
  // and the later restore.
  termios found{};
  ASSERT_EQ(tcgetattr(slave, &found), 0);
  ASSERT_TRUE(OpenValue(name));
  termios now{};
  // The test keeps its own slave descriptor because the settings belong to the terminal, so it can
  // read them while the door has the device open and after it has closed it.
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(now.c_oflag & OPOST, 0u);
  EXPECT_EQ(now.c_iflag & ICRNL, 0u);
  EXPECT_NE(now.c_iflag & IXON, 0u) << "the port's handshake: XON/XOFF";
  EXPECT_NE(now.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&found)) << "speed left as found";
  EXPECT_EQ(now.c_cflag & (CSIZE | PARENB), found.c_cflag & (CSIZE | PARENB));

  SendToCaller("line\r\n");
  FlushCallerOutput();
  // With output processing left on, the terminal could turn "\r\n" into "\r\r\n".
  EXPECT_EQ(Drain(master), "line\r\n") << "no output processing, no echo";
  Put(master, "ab\r");
  EXPECT_EQ(ReadAll(), "ab\r") << "raw input: CR stays CR";
  EXPECT_EQ(Drain(master, 50), "") << "the door does its own echo";

  CloseLink();
  // Read after the close, so these are the settings the next user of the port would find.
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_lflag, found.c_lflag);
  EXPECT_EQ(now.c_iflag, found.c_iflag);
  EXPECT_EQ(now.c_oflag, found.c_oflag);

  ASSERT_TRUE(OpenValue(name));
  EXPECT_FALSE(CarrierLost()) << "far side still open";
  close(master);
  // The master is the last entry in the list, so pop_back removes the right one.
  fds_.pop_back();
  EXPECT_TRUE(CarrierLost()) << "no modem lines: the far side closing is the carrier";
  CloseLink();
  close(slave);
}

TEST_F(LinkDriverTest, TcpConnectsOnceAndKeepsTheSessionAcrossReopen) {
  int port = 0;
  int listener = LoopbackListener(port, 4);
  ASSERT_GE(listener, 0);
  fds_.push_back(listener);
  ASSERT_TRUE(OpenValue("tcp:127.0.0.1:" + std::to_string(port)));
  // Accepting after the open works in a single thread because the system completes the connection
  // while it waits in the listener's queue.
  int caller = accept(listener, nullptr, nullptr);
  ASSERT_GE(caller, 0);
  fds_.push_back(caller);
  SendToCaller("hello");
  FlushCallerOutput();
  EXPECT_EQ(Drain(caller), "hello");

  CloseLink();  // a close and a second open of the same link
  uint16_t status = 0;
  // Calls KitOpen directly, since OpenValue would first clear the driver and this second open has
  // to find the earlier session.
  ASSERT_TRUE(KitOpen(2, 0, 0, status));
  pollfd pf{listener, POLLIN, 0};
  // A new connection would make the listener readable, so a timeout shows that the first one is
  // still in use.
  EXPECT_EQ(poll(&pf, 1, 100), 0) << "no second connection";
  Put(caller, "Q");
  EXPECT_EQ(ReadAll(), "Q");
  close(caller);
  fds_.pop_back();
  EXPECT_TRUE(CarrierLost());
}

// The door's own loopback needs no name lookup: localhost and numeric
// addresses connect; a name is refused as one, never looked up.
TEST_F(LinkDriverTest, TcpTakesNumericAddressesAndLocalhostOnly) {
  int port = 0;
  int listener = LoopbackListener(port, 4);
  ASSERT_GE(listener, 0);
  fds_.push_back(listener);
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    ASSERT_TRUE(OpenValue(std::string("tcp:") + host + ":" + std::to_string(port)));
    int caller = accept(listener, nullptr, nullptr);
    EXPECT_GE(caller, 0);
    CloseLink();
    UseLinkDriver(nullptr);
    if (caller >= 0) close(caller);
  }
  struct Case {
    const char* value;
    const char* why;
  } refused[] = {
      {"tcp:bbs.example.org:23", "bbs.example.org port 23: the host must be a numeric address or localhost"},
      {"tcp:127.0.0.1:telnet", "127.0.0.1 port telnet: the port must be a number from 1 to 65535"},
      {"tcp:127.0.0.1:70000", "the port must be a number"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.value);
    EXPECT_FALSE(OpenValue(c.value));
    EXPECT_NE(LinkOpenFailure().find(c.why), std::string::npos) << LinkOpenFailure();
  }
}

TEST_F(LinkDriverTest, TelnetNegotiationNeverReachesTheInput) {
  int door, caller;
  SocketPair(door, caller);
  ASSERT_TRUE(OpenValue("fd:" + std::to_string(door) + ",telnet"));
  // The door speaks first: the offers arrive before the client has sent anything.
  std::string hello = Drain(caller);
  EXPECT_NE(hello.find("\xff\xfb\x01"), std::string::npos) << "WILL ECHO: the door echoes";
  EXPECT_NE(hello.find("\xff\xfb\x03"), std::string::npos) << "WILL SGA";

  // A client's opening: DO ECHO, DO SGA, WILL NAWS with its size, WILL TTYPE,
  // DO a status option, then keys with both line-end forms and a doubled 0xFF.
  std::string client = std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x1f", 9) +
                       std::string("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9) +
                       std::string("\xff\xfb\x18\xff\xfd\x05", 6) + std::string("S\r\0", 3) +
                       "2\r\n" + std::string("\xff\xff", 2) + "\r";
  Put(caller, client);
  EXPECT_EQ(ReadAll(), "S\r2\r\xff\r") << "one CR per line end, no negotiation";
  std::string answers = Drain(caller);
  EXPECT_NE(answers.find("\xff\xfe\x1f"), std::string::npos) << "DONT NAWS";
  EXPECT_NE(answers.find("\xff\xfe\x18"), std::string::npos) << "DONT TTYPE";
  EXPECT_NE(answers.find("\xff\xfc\x05"), std::string::npos) << "WONT STATUS";

  // A line end split across two reads still ends the line once.
  Put(caller, "A\r");
  // The CR is delivered without waiting for its second byte. The pairing has to be remembered
  // across reads, so that the NUL starting the next one adds nothing.
  EXPECT_EQ(ReadAll(), "A\r");
  Put(caller, std::string("\0B", 2));
  EXPECT_EQ(ReadAll(), "B");

  SendToCaller("x\xffy");
  FlushCallerOutput();
  // On the way out a data byte of 0xFF is doubled, or the client would take it for the start of a
  // command.
  EXPECT_EQ(Drain(caller), "x\xff\xffy");

  // A second open keeps the session: no second round of negotiation.
  CloseLink();
  uint16_t status = 0;
  ASSERT_TRUE(KitOpen(2, 0, 0, status));
  EXPECT_EQ(Drain(caller, 50), "");
  // The reopened link must still unescape 0xFF and fold CR LF, although no options were exchanged
  // again.
  Put(caller, "\xff\xff\r\n");
  EXPECT_EQ(ReadAll(), "\xff\r");
}

// What a hostile client sends in subnegotiations never becomes input: an option
// never agreed (compression's start marker among them, its stream then read as
// the plain bytes it is), one too long to be any the door takes, one broken by
// another command, and one split over several reads.
TEST_F(LinkDriverTest, TelnetSubnegotiationsNeverAgreedOrTooLongAreDroppedWhole) {
  int door, caller;
  SocketPair(door, caller);
  ASSERT_TRUE(OpenValue("fd:" + std::to_string(door) + ",telnet"));
  Drain(caller);
  const std::string sb("\xff\xfa", 2), se("\xff\xf0", 2);
  // zlib's stream of "S\r": inflated, it would be a menu choice.
  const std::string zlib_s("\x78\x9c\x0b\xe6\x05\x00\x00\xb5\x00\x61", 10);
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string input;
  } cases[] = {
      {"compression started unasked", {sb + "\x56" + se + zlib_s}, std::string("\x78\x9c\x0b\xe6\x05\xb5\x61")},
      {"compression's old form", {sb + "\x55" + se + "k"}, "k"},
      {"longer than the library's buffer", {sb + "\x18" + std::string(16400, '\x01') + "S\r" + se + "Q"}, "Q"},
      {"over many reads", {sb + "\x18", std::string(300, 'x'), "S\r" + se.substr(0, 1), se.substr(1) + "R"}, "R"},
      {"doubled 0xFF inside", {sb + "\x18\xff\xff" + "q" + se + "k"}, "k"},
      {"broken by a command", {sb + "\x18" + "abc\xff\xfb\x18" + "d"}, "d"},
      {"a short one never agreed", {sb + std::string("\x1f\x00\x50\x00\x19", 5) + se + "n"}, "n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& r : c.reads) {
      Put(caller, r);
      poll(nullptr, 0, 20);  // each its own read
    }
    EXPECT_EQ(ReadAll(), c.input);
    Drain(caller, 20);
  }
  // Refused when asked for, too.
  Put(caller, "\xff\xfb\x56\xff\xfd\x56");
  EXPECT_EQ(ReadAll(), "");
  std::string answers = Drain(caller);
  EXPECT_NE(answers.find("\xff\xfe\x56"), std::string::npos) << "DONT COMPRESS2";
  EXPECT_NE(answers.find("\xff\xfc\x56"), std::string::npos) << "WONT COMPRESS2";
}

TEST_F(LinkDriverTest, Utf8LayerTurnsTextButNotADriversBytes) {
  for (const char* suffix : {",utf8", ",telnet,utf8"}) {
    SCOPED_TRACE(suffix);
    // Decides the expected raw bytes further down; the text results are the same with and without
    // telnet.
    bool telnet = std::string(suffix).find("telnet") != std::string::npos;
    int door, caller;
    SocketPair(door, caller);
    ASSERT_TRUE(OpenValue("fd:" + std::to_string(door) + suffix));
    Drain(caller);  // the telnet opening
    // A box corner and line, a colour sequence, an accented letter, CP437 255.
    SendToCaller("\xda\xc4\xbf\x1b[1;37;44m\x82\xff\r\n");
    FlushCallerOutput();
    // CP437 255 leaves as c2 a0 and is not doubled under telnet, so the text is converted before
    // the telnet framing is applied. The colour sequence is ASCII and passes unchanged.
    EXPECT_EQ(Drain(caller), "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\x1b[1;37;44m\xc3\xa9\xc2\xa0\r\n");
    // A character split across reads is put together; one with no CP437 form is '?'.
    Put(caller, "\xc3");
    // The first byte of a two-byte character is held back and gives no input until the second
    // arrives.
    EXPECT_EQ(ReadAll(), "");
    // The a9 completes the accented letter, 0x82 in CP437; the euro sign has no CP437 form and
    // becomes '?'. The final e2 94 waits for the 80 sent next, which makes it the line character
    // 0xC4.
    Put(caller, "\xa9" "a\xe2\x82\xac\xe2\x94");
    EXPECT_EQ(ReadAll(), "\x82" "a?");
    Put(caller, "\x80\r");
    EXPECT_EQ(ReadAll(), "\xc4\r");
    // A driver's bytes pass untouched, with the telnet framing alone.
    LinkDriver* driver = OpenLinkDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(driver->Transforms());
    driver->SendRaw("\xda\xff");
    EXPECT_EQ(Drain(caller), telnet ? "\xda\xff\xff" : "\xda\xff");
    // As text, c3 would open a UTF-8 character; raw, it must come through as it is. Under telnet
    // the doubled ff shrinks to one and the command ff f1 is removed, so both variants give the
    // same two bytes.
    Put(caller, telnet ? std::string("\xc3\xff\xff\xff\xf1", 5) : std::string("\xc3\xff"));
    poll(nullptr, 0, 20);
    uint8_t buf[16];
    int n = driver->ReceiveRaw(buf, sizeof buf);
    // A negative count becomes an empty string here, where a direct cast would make it a huge
    // length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(std::max(n, 0))), "\xc3\xff");
    CloseLink();
  }
}

// The FOSSIL presence test looks at the process's own standard streams, so it
// runs in a child whose streams the test sets.
int FossilStatusWith(bool streams_open) {
  pid_t pid = fork();
  if (pid == 0) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(100);
    if (streams_open) {
      dup2(sv[0], 0);
      dup2(sv[0], 1);
    } else {
      // Only standard input is closed. Output still leads to the socket pair, so text written
      // without a FOSSIL present would be noticed.
      close(0);
      dup2(sv[0], 1);
    }
    UseLinkDriver(nullptr);
    uint16_t status = 0;
    bool opened = KitOpen(1, 1, 0, status);
    SendToCaller("probe");
    FlushCallerOutput();
    // Ends the stream after whatever was written, so the read returns 0 when nothing was sent
    // instead of blocking forever.
    shutdown(sv[0], SHUT_WR);
    char buf[16];
    ssize_t n = read(sv[1], buf, sizeof buf);
    bool reached = n == 5;
    // _exit leaves at once, without running the exit handlers or flushing the buffers the child
    // inherited from the test program.
    _exit(!opened ? 101 : status == 0x1954 && reached ? 1 : status == 0 && n == 0 ? 0 : 102);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 200;
}

TEST_F(LinkDriverTest, FossilAnswersOnlyWhenBothStreamsAreOpen) {
  EXPECT_EQ(FossilStatusWith(true), 1) << "signature, and the text reached the streams";
  EXPECT_EQ(FossilStatusWith(false), 0) << "no signature, and nothing was written";
}

}  // namespace
}  // namespace kestrel
