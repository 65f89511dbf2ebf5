// Door servers on two machines behind HAProxy, as a board outgrows one machine:
// each server under systemd-socket-activate with --proxy, its own state and logs
// and (as root) its own host name; HAProxy, a process of the test's own, in TCP
// mode with a version-2 PROXY header on every relayed connection, health checks
// with LOCAL ones, least connections first. A hundred telnet callers at once, each
// from a loopback address of its own, reach the menu and quit, spread over both
// servers, and every line names the caller's address, never the balancer's; the
// health checks start no door and claim no node; a connection without a whole,
// valid header gets no door; the header is read to its last byte and no further.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/balancer.h"
#include "support/door_harness.h"
#include "support/node_server.h"
#include "support/telnet_connection.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr int kCallers = 100;

std::string CallerAddress(int i) { return "127.0.0." + std::to_string(10 + i); }

// The caller addresses named by a server's lines at the start of each call.
std::vector<std::string> CalledFrom(const std::string& log) {
  static const std::regex from("[0-9]: call from ([0-9a-f.:\\[\\]]+):[0-9]+");
  std::vector<std::string> found;
  for (std::sregex_iterator m(log.begin(), log.end(), from), end; m != end; ++m) found.push_back((*m)[1]);
  return found;
}

// The node's own lines in a server's log (the launcher's are not the node's):
// its debug lines when `debug`, else the others.
std::string NodeLines(const std::string& log, bool debug = false) {
  const std::string mark = debug ? "<7>tarnwick-node: " : "tarnwick-node: ";
  std::string lines;
  for (const std::string& line : SplitAtNewlines(log))
    if (line.rfind(mark, 0) == 0) lines += line + "\n";
  return lines;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"systemd-socket-activate", "haproxy"})
      if (!HaveProgram(program))
        GTEST_SKIP() << program << " is not installed (scripts/deps.sh --tests installs it)";
    char tmpl[] = "/tmp/tarnwick-board-XXXXXX";
    root_ = mkdtemp(tmpl);
    // The file area every machine shares, read-only to the nodes.
    setup_ = root_ + "/setup";
    fs::create_directory(setup_);
    const fs::path examples = fs::path(TARNWICK_SOURCE_DIR) / "examples";
    fs::copy_file(examples / "tarnwick.cfg", setup_ + "/tarnwick.cfg");
    fs::create_directory_symlink(examples / "drivers", setup_ + "/drivers");
    fs::create_directory(setup_ + "/files");
    std::ofstream(setup_ + "/files/tides.txt") << "high water at noon\n";
    std::ofstream(setup_ + "/TARNWICK.DAT")
        << CatalogueText({{"Zmodem", "drivers/zmodem.sh"}}, {{"Tide tables", "Text", "-", "files/tides.txt"}});
  }
  void TearDown() override {
    balancer_.reset();
    servers_.clear();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  DoorServer& Serve(const std::string& host, const std::vector<std::string>& options = {"--proxy"}) {
    servers_.push_back(std::make_unique<DoorServer>(root_, host, DoorServer::Programs{TARNWICK_NODE_BINARY, TARNWICK_BINARY},
                                                    setup_, options));
    EXPECT_TRUE(Within(15000, [&] { return servers_.back()->Listening(); })) << servers_.back()->Log();
    return *servers_.back();
  }
  Balancer& Balance(int check_ms) {
    std::vector<Balancer::Server> named;
    for (const auto& s : servers_) named.push_back({s->host, s->port});
    balancer_ = std::make_unique<Balancer>(root_, named, check_ms);
    EXPECT_TRUE(Within(15000, [&] { return balancer_->Listening(); })) << balancer_->Log();
    return *balancer_;
  }
  std::string Logs() const {
    std::string all;
    for (const auto& s : servers_) all += "--- " + s->host + "\n" + s->Log();
    if (balancer_) all += "--- haproxy\n" + balancer_->Log();
    return all;
  }

  std::string root_, setup_;
  std::vector<std::unique_ptr<DoorServer>> servers_;
  std::unique_ptr<Balancer> balancer_;
};

TEST_F(Board, AHundredCallersAtOnceReachTheMenuOnBothMachines) {
  // Room for all on either machine: the balancer, not a cap, spreads them.
  DoorServer& a = Serve("a", {"--proxy", "--max-nodes", "100"});
  DoorServer& b = Serve("b", {"--proxy", "--max-nodes", "100"});
  const Balancer& balancer = Balance(1000);

  // Each caller on a thread of its own, all in the door at once before any quits.
  struct Call {
    TelnetConnection link;
    bool connected = false, menu = false, closed = false;
  };
  std::vector<Call> calls(kCallers);
  std::atomic<int> at_menu{0}, done{0};
  std::atomic<bool> quit{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&, i] {
      Call& c = calls[static_cast<size_t>(i)];
      c.connected = c.link.Connect(balancer.port, CallerAddress(i));
      c.menu = c.connected && c.link.WaitFor("\x1b[6n", 60000) && (c.link.Send("\x1b[25;80R"), true) &&
               c.link.WaitFor(kMenuPrompt, 90000);
      ++at_menu;
      while (!quit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (c.menu) {
        c.link.Send("Q\r");
        c.closed = c.link.WaitClosed(60000);
      }
      ++done;
    });
  EXPECT_TRUE(Within(240000, [&] { return at_menu == kCallers; }));

  // All in at once: the list on machine a names its nodes as a's, each with the
  // address its caller called from.
  std::string listing;
  if (a.OwnHostName()) {
    listing = ShellOutput(a.OnMachine("KESTREL_RUN_DIR=" + ShellQuoted(a.run) + " ASAN_OPTIONS=detect_leaks=0 " +
                                      ShellQuoted(TARNWICK_BINARY) + " --attach </dev/null 2>&1"));
  }
  quit = true;
  for (std::thread& t : threads) t.join();

  int reached = 0, closed = 0;
  for (const Call& c : calls) {
    reached += c.menu;
    closed += c.closed;
  }
  EXPECT_EQ(reached, kCallers) << Logs();
  EXPECT_EQ(closed, kCallers);

  // Spread over both: each server numbered its own nodes, each node's drop file written.
  const std::vector<std::string> on_a = a.NodeDirectories(), on_b = b.NodeDirectories();
  EXPECT_EQ(on_a.size() + on_b.size(), static_cast<size_t>(kCallers));
  EXPECT_GE(on_a.size(), 30u) << "least connections first: about half each";
  EXPECT_GE(on_b.size(), 30u);
  for (const auto* dirs : {&on_a, &on_b})
    for (const std::string& dir : *dirs) {
      EXPECT_EQ(FileLine(dir + "/DOOR32.SYS", 6), "Guest") << dir;
      EXPECT_NE(FileText(dir + "/TARNWICK.LOG"), "") << dir;
    }

  // Every line names its caller's address as the balancer saw it, never the balancer's own.
  EXPECT_TRUE(Within(20000, [&] {
    return Count(a.Log(), "door ended") + Count(b.Log(), "door ended") == static_cast<size_t>(kCallers);
  })) << Logs();
  std::set<std::string> callers;
  for (const DoorServer* s : {&a, &b}) {
    const std::vector<std::string> from = CalledFrom(s->Log());
    EXPECT_EQ(from.size(), s->NodeDirectories().size()) << s->Log();
    callers.insert(from.begin(), from.end());
    EXPECT_EQ(NodeLines(s->Log()).find(Balancer::kOwnAddress), std::string::npos) << NodeLines(s->Log());
  }
  std::set<std::string> expected;
  for (int i = 0; i < kCallers; ++i) expected.insert(CallerAddress(i));
  EXPECT_EQ(callers, expected);

  if (a.OwnHostName()) {
    // The two machines' nodes are told apart: a:1 and b:1.
    EXPECT_NE(a.Log().find("node a:1: call from 127.0.0."), std::string::npos) << a.Log();
    EXPECT_NE(b.Log().find("node b:1: call from 127.0.0."), std::string::npos) << b.Log();
    EXPECT_EQ(Count(listing, "\na:"), on_a.size()) << listing;
    EXPECT_EQ(listing.find("\nb:"), std::string::npos) << listing;
    static const std::regex row("\na:[0-9]+ +Guest +127\\.0\\.0\\.[0-9]+:[0-9]+ +[0-9]+");
    EXPECT_EQ(static_cast<size_t>(std::distance(std::sregex_iterator(listing.begin(), listing.end(), row),
                                                std::sregex_iterator())),
              on_a.size())
        << listing;
  }
}

// Two calls from one address behind the balancer are two from that address, not
// from the balancer's: the second is refused while another address's call goes in.
TEST_F(Board, ThePerSourceCapCountsTheCallersOwnAddress) {
  for (const char* program : {"tmux", "telnet"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  DoorServer& a = Serve("a", {"--proxy", "--per-source", "1"});
  const Balancer& balancer = Balance(1000);
  auto to_menu = [&](TelnetConnection& c, const char* from) {
    return c.Connect(balancer.port, from) && c.WaitFor("\x1b[6n", 20000) && (c.Send("\x1b[25;80R"), true) &&
           c.WaitFor(kMenuPrompt, 20000);
  };
  // The first caller is Debian's telnet, from an address of its own.
  TmuxSession first("telnet -b 127.0.0.20 127.0.0.1 " + std::to_string(balancer.port), "/");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.Shows("[S]ee Files for download  [Q]uit to the BBS")) << first.Pane() << Logs();
  TelnetConnection again, other;
  ASSERT_TRUE(again.Connect(balancer.port, "127.0.0.20"));
  EXPECT_TRUE(again.WaitClosed(20000));
  EXPECT_EQ(again.data, "Too many calls from your address; please call again later.\r\n");
  ASSERT_TRUE(to_menu(other, "127.0.0.21")) << Logs();
  EXPECT_NE(a.Log().find("call from 127.0.0.20:"), std::string::npos) << a.Log();
  EXPECT_NE(a.Log().find("1 calls from 127.0.0.20 are in already (--per-source 1)"), std::string::npos) << a.Log();
  EXPECT_EQ(a.NodeDirectories().size(), 2u);
  other.Send("Q\r");
  EXPECT_TRUE(other.WaitClosed(20000));
  first.Type("Q");
  EXPECT_TRUE(first.Shows("Thank you for using Tarnwick")) << first.Pane();
}

// A health check every 100 ms for 15 seconds: about 150 checks on each server,
// and not one door, node or call line.
TEST_F(Board, HealthChecksStartNoDoorAndClaimNoNode) {
  DoorServer& a = Serve("a");
  DoorServer& b = Serve("b");
  const Balancer& balancer = Balance(100);
  std::this_thread::sleep_for(std::chrono::seconds(15));
  for (const DoorServer* s : {&a, &b}) {
    SCOPED_TRACE(s->host);
    const std::string log = s->Log();
    // Each check is one debug line, and only that.
    EXPECT_GE(Count(NodeLines(log, true), "the balancer's own (a health check)\n"), 100u) << log;
    EXPECT_EQ(NodeLines(log), "") << log;
    EXPECT_TRUE(s->NodeDirectories().empty()) << "a check claimed a node";
  }
  EXPECT_EQ(balancer.Log().find("DOWN"), std::string::npos) << "checks passed: " << balancer.Log();
}

// Straight to a server, past the balancer: what is not a whole, valid header in
// 5 seconds is closed, no door run, no byte of a door sent, the reason said.
TEST_F(Board, AConnectionWithoutAWholeHeaderGetsNoDoor) {
  DoorServer& a = Serve("a");
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
    bool waits;  // told only at the deadline
  };
  const Case cases[] = {
      {"no header", "", "no PROXY header within 5 seconds", true},
      {"a telnet caller", "\xff\xfd\x18\xff\xfb\x01", "malformed PROXY header: it is no PROXY header", false},
      {"a bad header", "PROXY TCP4 192.0.2.7 198.51.100.1 4000\r\n", "malformed PROXY header: not two addresses", false},
      {"a header cut short", "\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c\xc0\x00"s, "a PROXY header cut short", true},
      {"a health check's line", "PROXY UNKNOWN\r\n", "the balancer's own", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallerEnd caller(ConnectLoopback(a.port));
    ASSERT_GE(caller.fd(), 0);
    const auto start = std::chrono::steady_clock::now();
    if (!c.bytes.empty()) caller.Send(c.bytes);
    EXPECT_FALSE(caller.ReadFor(8000)) << "closed";
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (c.waits)
      EXPECT_GE(ms, 4500);
    else
      EXPECT_LT(ms, 3000) << "closed at once";
    EXPECT_EQ(caller.seen, "") << "no door spoke, no refusal for a balancer to relay";
    EXPECT_TRUE(Within(5000, [&] { return a.Log().find(c.reason) != std::string::npos; })) << a.Log();
  }
  EXPECT_TRUE(a.NodeDirectories().empty()) << a.Log();
  EXPECT_EQ(a.Log().find("call from"), std::string::npos) << a.Log();
}

// The header and a calling board's start-up in one write: the node takes the
// header's bytes and leaves the start-up, whole, to the rlogin layer.
TEST_F(Board, TheStartUpAfterTheHeaderIsTheBoardsWhole) {
  DoorServer& a = Serve("a", {"--proxy", "--rlogin"});
  for (const std::string& header :
       {"PROXY TCP6 2001:db8::7 ::1 4000 513\r\n"s,
        "\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0f\xc0\x00\x02\x07\x7f\x00\x00\x01\x0f\xa0\x02\x01\x04\x00\x00"s}) {
    CallerEnd board(ConnectLoopback(a.port));
    ASSERT_GE(board.fd(), 0);
    board.Send(header + "\0mbx\0[MBX]Ann Lee\0ansi/19200\0"s);
    ASSERT_TRUE(board.WaitFor("\0"s, 10000)) << a.Log();
    ASSERT_TRUE(board.AnswerProbe(10000)) << a.Log();
    ASSERT_TRUE(board.WaitFor(kMenuPrompt, 10000));
    board.Send("Q\r");
    EXPECT_FALSE(board.ReadFor(10000));
  }
  EXPECT_TRUE(Within(10000, [&] { return Count(a.Log(), "door ended") == 2; })) << a.Log();
  EXPECT_EQ(FileLine(a.Node(1) + "/DOOR32.SYS", 6), "Ann Lee");
  EXPECT_EQ(FileLine(a.Node(1) + "/DOOR32.SYS", 3), "19200");
  EXPECT_EQ(CalledFrom(a.Log()), (std::vector<std::string>{"[2001:db8::7]", "192.0.2.7"})) << a.Log();
}

// The sample the package ships is one HAProxy takes as it stands.
TEST(BalancerSample, HAProxyTakesIt) {
  if (!HaveProgram("haproxy")) GTEST_SKIP() << "haproxy is not installed (scripts/deps.sh --tests installs it)";
  int status = -1;
  const std::string sample = std::string(TARNWICK_SOURCE_DIR) + "/packaging/haproxy.cfg";
  const std::string out = ShellOutput("haproxy -c -f " + ShellQuoted(sample) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  const std::string text = FileText(sample);
  for (const char* needed : {"mode tcp", "balance leastconn", "send-proxy-v2", "check-send-proxy"})
    EXPECT_NE(text.find(needed), std::string::npos) << needed;
}

}  // namespace
}  // namespace kestrel::testing
