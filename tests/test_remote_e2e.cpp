// The real door serving a caller over each kind of link. The test is the caller:
// it answers the ANSI probe, checks the first screen byte for byte against the
// colour-code writer's rules, drives the menus and sees the goodbye; then the
// ways a call ends without one (carrier loss at each prompt, the host's SIGHUP
// and SIGTERM, a link that cannot be opened, a FOSSIL on the sysop's terminal).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "support/door_harness.h"

namespace kestrel::testing {
namespace {

const std::string kEsc = "\x1b";

// ---- What the writer's rules give (ANSI caller, colour on) ----

std::string Colour(int fg, int bg) {
  static const char* const kFg[] = {"[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;", "[0;35;",
                                    "[0;33;", "[0;37;", "[1;30;", "[1;34;", "[1;32;", "[1;36;",
                                    "[1;31;", "[1;35;", "[1;33;", "[1;37;"};
  static const char* const kBg[] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
  return kEsc + (fg >= 0 && fg <= 15 ? kFg[fg] : "[1;37;") + (bg >= 0 && bg <= 7 ? kBg[bg] : "40m");
}

// One DisplayText without colour codes, at an explicit place.
std::string Placed(int row, int col, const std::string& text, int fg, int bg, bool centre = false,
                   bool new_line = false) {
  if (centre && text.size() <= 80) {
    int gap = 80 - static_cast<int>(text.size());
    col = gap > 1 ? gap / 2 : 1;
  }
  return kEsc + "[" + std::to_string(row) + ";" + std::to_string(col) + "f" + Colour(fg, bg) + text +
         kEsc + "[0m" + (new_line ? "\r\n" : "");
}

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// ClearScreen(0), the banner box, its five lines and the main menu up to its prompt.
std::string FirstScreen(const std::vector<std::string>& notice) {
  std::string s = Colour(15, 0) + kEsc + "[2J";
  const int top = 3, left = 19, bottom = 8, right = 59, w = right - left - 1;
  s += Placed(top, left, "\xda" + Repeat('\xc4', w) + "\xbf", 0, 4);
  for (int row = top + 1; row < bottom; ++row)
    s += Placed(row, left, "\xb3", 0, 4) + Placed(row, left + 1, Repeat(' ', w), 15, 4) +
         Placed(row, right, "\xb3", 0, 4);
  s += Placed(bottom, left, "\xc0" + Repeat('\xc4', w) + "\xd9", 0, 4);
  s += Placed(3, 18, "[Tarnwick v1.0]", 15, 4, true, true);
  for (int i = 0; i < 4; ++i) s += Placed(4 + i, 18, notice[static_cast<size_t>(i)], 15, 4, true, true);
  const char* const menu[] = {"", "Main Menu - ", "", " [S]ee Files for download  [Q]uit to the BBS ", ""};
  for (int i = 0; i < 5; ++i) s += Placed(14 + i, 2, menu[i], i < 3 ? 14 : 11, 0, false, true);
  s += Placed(19, 2, "> ", 12, 0);
  return s;
}

// The maker's notice is the door's own wording: taken from the stream, placed by the rules.
std::vector<std::string> NoticeIn(const std::string& stream) {
  std::vector<std::string> notice;
  for (int row = 4; row <= 7; ++row) {
    std::regex line("\x1b\\[" + std::to_string(row) + ";\\d+f\x1b\\[1;37;41m([^\x1b]*)\x1b\\[0m\r\n");
    std::smatch m;
    notice.push_back(std::regex_search(stream, m, line) ? m[1].str() : "?");
  }
  return notice;
}

const std::string kGoodbyeAnsi = Colour(14, 0) + "Thank you for using " + kEsc + "[0m" + Colour(12, 0) +
                                 "Tarnwick" + kEsc + "[0m" + Colour(14, 0) + kEsc + "[0m";
const std::string kReloadsAnsi = Colour(11, 0) + "Please wait while " + kEsc + "[0m" + Colour(13, 0) +
                                 "Test Board" + kEsc + "[0m" + Colour(11, 0) + " reloads." + kEsc + "[0m";

using Kind = CallLink;
using Call = DoorCall;

struct KindCase {
  Kind kind;
  const char* name;
};

class EveryLink : public ::testing::TestWithParam<KindCase> {};

TEST_P(EveryLink, FirstScreenMenusAndGoodbye) {
  Call call(GetParam().kind);
  ASSERT_TRUE(call.Start());
  ASSERT_TRUE(call.caller.AnswerProbe()) << call.caller.seen;
  ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000)) << call.caller.seen;
  const std::string& seen = call.caller.seen;
  EXPECT_EQ(seen, kEsc + "[6n" + FirstScreen(NoticeIn(seen)));

  ASSERT_TRUE(call.Answer("s\r", kFilePrompt)) << "lower case s opens the list";
  EXPECT_NE(seen.find("[ 1] README.TXT"), std::string::npos);
  EXPECT_NE(seen.find("Read it first."), std::string::npos);
  ASSERT_TRUE(call.Answer("Q\r", kMenuPrompt)) << "back to the banner and the menu";
  ASSERT_TRUE(call.Answer("Q\r", "reloads.")) << seen.substr(seen.size() - 200);
  EXPECT_EQ(call.door.Wait(10000), 0);
  EXPECT_NE(seen.find(kGoodbyeAnsi), std::string::npos);
  EXPECT_NE(seen.find(";26f" + kGoodbyeAnsi), std::string::npos) << "centred at column 26";
  EXPECT_NE(seen.find(";21f" + kReloadsAnsi), std::string::npos);
  EXPECT_EQ(call.files.Line("door.log", 4).rfind("Viewed File List.", 0), 0u);
  EXPECT_EQ(call.files.Line("DOOR.SYS", 17), "03-14-93") << "the drop file was written back";
}

// The probe's wait ends with the terminal's answer: the menu follows at once,
// not after the two seconds a terminal that never answers costs.
TEST_P(EveryLink, AnAnsweredProbeBringsTheMenuAtOnce) {
  Call call(GetParam().kind);
  ASSERT_TRUE(call.Start());
  ASSERT_TRUE(call.caller.WaitFor(kEsc + "[6n", 10000)) << call.caller.seen;
  const auto answered = std::chrono::steady_clock::now();
  call.caller.Send("\x1b[12;40R");
  ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000)) << call.caller.seen;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - answered).count();
  RecordProperty("ms_to_menu", static_cast<int>(ms));
  EXPECT_LT(ms, 1000) << "the probe waited on after the answer";
  EXPECT_EQ(call.caller.seen.rfind(kEsc + "[6n"), 0u) << "one query";
}

// A NUL takes nothing, but what came with it in the same packet (a telnet
// client's CR NUL, say) is answered at once, not at the idle wait's next duty.
TEST_P(EveryLink, ANulDoesNotHoldBackWhatCameWithIt) {
  Call call(GetParam().kind);
  ASSERT_TRUE(call.Start());
  ASSERT_TRUE(call.caller.AnswerProbe()) << call.caller.seen;
  ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000)) << call.caller.seen;
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(call.Answer(std::string("\0s\r", 3), kFilePrompt)) << call.caller.seen;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - sent).count();
  EXPECT_LT(ms, 1000) << "the bytes after the NUL waited for a duty";
}

INSTANTIATE_TEST_SUITE_P(Links, EveryLink,
                         ::testing::Values(KindCase{CallLink::kSocket, "fd_socketpair"},
                                           KindCase{CallLink::kPty, "device_pty"},
                                           KindCase{CallLink::kStdio, "stdio_pty"},
                                           KindCase{CallLink::kTcp, "tcp_loopback"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A catalogue that did not change between lists is looked at, not read: over
// six lists it is opened once.
TEST(RemoteCall, AnUnchangedCatalogueIsNotReadForEveryList) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
  Call call;
  // A file read the moment after its last change is read again at the next
  // list (its times may not show a change in the same tick); this one is older.
  usleep(200 * 1000);
  const std::string trace = call.files.dir() + "/trace.txt";
  const std::string door = call.options.binary;
  call.options.binary = "/usr/bin/strace";
  call.options.args = {"-f", "-qq", "-o", trace, "-e", "trace=openat,getdents64", door, "tarnwick.cfg"};
  ASSERT_TRUE(call.ToMainMenu()) << call.caller.seen;
  for (int list = 0; list < 6; ++list) {
    ASSERT_TRUE(call.Answer("S\r", kFilePrompt)) << list;
    ASSERT_TRUE(call.Answer("Q\r", kMenuPrompt)) << list;
  }
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(20000), 0);
  std::ifstream in(trace);
  std::string line;
  int opens = 0;
  while (std::getline(in, line))
    if (line.find("openat(") != std::string::npos && line.find("TARNWICK.DAT") != std::string::npos) ++opens;
  EXPECT_EQ(opens, 1);
}

TEST(RemoteCall, PlainCallerGetsTheGoodbyeWithoutAnsi) {
  Call call;
  call.files.Write("DOOR.SYS", DoorSysText(60, "NG"));
  ASSERT_TRUE(call.Start());
  // No answer to either probe: the screen comes plain, the clear as a form feed.
  ASSERT_TRUE(call.caller.WaitFor("> ", 15000)) << call.caller.seen;
  EXPECT_NE(call.caller.seen.find('\f'), std::string::npos);
  EXPECT_EQ(call.caller.seen.find(kEsc + "[2J"), std::string::npos);
  ASSERT_TRUE(call.Answer("Q\r", "reloads. \r\n"));
  EXPECT_EQ(call.door.Wait(10000), 0);
  std::string pad1(26, ' '), pad2(22, ' ');
  EXPECT_NE(call.caller.seen.find("\r\n" + pad1 + "Thank you for using Tarnwick\r\n\r\n" + pad2 +
                                  "Please wait while Test Board reloads. \r\n"),
            std::string::npos)
      << call.caller.seen.substr(call.caller.seen.size() - 200);
}

// ---- Carrier loss, wherever the call is ----

struct LossCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> steps;  // keys, then what they bring
  bool answer_probe = true;
  int limit_ms = 1000;
};

class CarrierLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(CarrierLoss, EndsQuietlyAndWritesTheDropFileBack) {
  const LossCase& c = GetParam();
  Call call;
  ASSERT_TRUE(call.Start());
  ASSERT_TRUE(call.caller.WaitFor(kEsc + "[6n", 5000));
  if (c.answer_probe) {
    call.caller.Send("\x1b[12;40R");
    ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000));
  }
  for (const auto& [keys, until] : c.steps) ASSERT_TRUE(call.Answer(keys, until)) << keys;
  int code = -1;
  int ms = call.HangUpAndWait(code);
  RecordProperty("ms_to_end", ms);
  EXPECT_EQ(code, 0);
  EXPECT_LT(ms, c.limit_ms) << "the door noticed the loss at once";
  EXPECT_EQ(call.caller.seen.find("Thank you"), std::string::npos);
  EXPECT_EQ(call.files.Line("DOOR.SYS", 17), "03-14-93") << "written back";
  std::string minutes = call.files.Line("DOOR.SYS", 19);
  EXPECT_TRUE(minutes == "60" || minutes == "59") << minutes;
}

INSTANTIATE_TEST_SUITE_P(
    Places, CarrierLoss,
    ::testing::Values(LossCase{"ansi_probe", {}, false}, LossCase{"main_menu", {}},
                      LossCase{"file_number", {{"S\r", kFilePrompt}}},
                      LossCase{"confirmation", {{"S\r", kFilePrompt}, {"1\r", kConfirmPrompt}}},
                      LossCase{"protocol_menu",
                               {{"S\r", kFilePrompt}, {"1\r", kConfirmPrompt}, {"Y\r", kProtocolPrompt}}},
                      LossCase{"enter_to_continue",
                               {{"S\r", kFilePrompt},
                                {"1\r", kConfirmPrompt},
                                {"Y\r", kProtocolPrompt},
                                {"1\r", kContinuePrompt}}}),
    [](const auto& p) { return std::string(p.param.name); });

// A catalogue whose list cannot fit a link with the smallest buffers.
void UseLongList(Call& call) {
  call.small_buffers = true;
  std::vector<std::vector<std::string>> many;
  for (int i = 1; i <= 25; ++i)
    many.push_back({"FILE" + std::to_string(i) + ".ZIP", std::string(78, 'a' + i % 26),
                    std::string(78, 'A' + i % 26), "files/f" + std::to_string(i)});
  call.files.Write("TARNWICK.DAT", CatalogueText({{"Quick", "sh quick.sh"}}, many));
}

// True once the door sits waiting for room to write: in a write, or in poll()
// with a time limit longer than any idle wait's (at most the half minute to the
// next status refresh): the caller wait limit, minutes away.
bool BlockedInASend(pid_t door) {
  for (int i = 0; i < 100; ++i) {
    poll(nullptr, 0, 20);
    std::ifstream sys("/proc/" + std::to_string(door) + "/syscall");
    long number = -1;
    std::string fds, nfds, timeout;
    sys >> number >> fds >> nfds >> timeout;
    unsigned long long ms = timeout.empty() ? 0 : std::stoull(timeout, nullptr, 16);
    bool long_wait = ms > 31000;  // an endless wait reads as all ones
    if (number == 1 /* write */ || number == 44 /* sendto */ || (number == 7 /* poll */ && long_wait))
      return true;
  }
  return false;
}

// The door blocked in a send the caller no longer reads: the loss ends it there.
TEST(RemoteCall, CarrierLossInTheMiddleOfALongSend) {
  Call call;
  UseLongList(call);
  ASSERT_TRUE(call.ToMainMenu());
  // The list and its next pages, typed ahead: together they fill the buffers.
  call.caller.Send("S\r\r\r\r\r\r");
  ASSERT_TRUE(BlockedInASend(call.door.pid())) << "the list should not fit the link's buffers";
  int code = -1;
  int ms = call.HangUpAndWait(code);
  EXPECT_EQ(code, 0);
  EXPECT_LT(ms, 1500);
  EXPECT_EQ(call.files.Line("DOOR.SYS", 17), "03-14-93");
}

// A caller who stops reading with two minutes left: the time runs out at the
// next minute change as it would for a silent caller, with the text dropped and
// the time written back, not after the caller's next read that never comes.
TEST(RemoteCall, ACallerWhoStopsReadingIsTimedOutWithTheWriteBack) {
  Call call;
  UseLongList(call);
  call.files.Write("DOOR.SYS", DoorSysText(2));
  ASSERT_TRUE(call.ToMainMenu());
  auto start = std::chrono::steady_clock::now();
  call.caller.Send("S\r\r\r\r\r\r");  // the list and its pages, and never reads them
  EXPECT_EQ(call.door.Wait(75000), 0) << "still waiting for the caller to read";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(62));
  EXPECT_LT(std::atoi(call.files.Line("DOOR.SYS", 19).c_str()), 2) << "the minutes left written back";
  EXPECT_EQ(call.files.Line("DOOR.SYS", 17), "03-14-93");
}

TEST(RemoteCall, CarrierLossOverAPseudoTerminal) {
  Call call(CallLink::kPty);
  ASSERT_TRUE(call.ToMainMenu());
  int code = -1;
  int ms = call.HangUpAndWait(code);
  EXPECT_EQ(code, 0);
  EXPECT_LT(ms, 1500);
  EXPECT_EQ(call.files.Line("DOOR.SYS", 17), "03-14-93");
}

// ---- The host hangs up ----

class HostSignal : public ::testing::TestWithParam<int> {};

TEST_P(HostSignal, EndsTheCallAsACarrierLoss) {
  Call call;
  ASSERT_TRUE(call.ToMainMenu());
  auto start = std::chrono::steady_clock::now();
  call.door.Signal(GetParam());
  EXPECT_EQ(call.door.Wait(10000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  call.caller.ReadFor(100);
  EXPECT_EQ(call.caller.seen.find("Thank you"), std::string::npos);
  EXPECT_EQ(call.files.Line("DOOR.SYS", 17), "03-14-93");
}

INSTANTIATE_TEST_SUITE_P(Signals, HostSignal, ::testing::Values(SIGHUP, SIGTERM),
                         [](const auto& p) { return p.param == SIGHUP ? "SIGHUP" : "SIGTERM"; });

bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, comm, state;
  return !(stat >> id >> comm >> state) || state == "Z";
}

// A driver still running when the call ends is not left behind, also while the
// door relays for it on a telnet link.
struct RunningCase {
  const char* name;
  bool by_signal;
  const char* suffix;
};

void PrintTo(const RunningCase& c, std::ostream* os) { *os << c.name; }

class RunningDriver : public ::testing::TestWithParam<RunningCase> {};

TEST_P(RunningDriver, IsEndedWithTheCall) {
  bool by_signal = GetParam().by_signal;
  Call call;
  call.link_suffix = GetParam().suffix;
  ASSERT_TRUE(call.ToMainMenu());
  ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
  ASSERT_TRUE(call.Answer("1\r", kConfirmPrompt));
  ASSERT_TRUE(call.Answer("Y\r", kProtocolPrompt));
  call.caller.Send("2\r");
  pid_t driver = -1;
  for (int i = 0; i < 250 && driver <= 0; ++i) {
    poll(nullptr, 0, 20);
    std::string text = call.files.Read("driver.pid");
    if (!text.empty() && text.back() == '\n') driver = std::stoi(text);
  }
  ASSERT_GT(driver, 0);
  poll(nullptr, 0, 100);  // the sleep has replaced the script
  int code = -1;
  if (by_signal) {
    call.door.Signal(SIGHUP);
    code = call.door.Wait(5000);
  } else {
    call.HangUpAndWait(code);
  }
  EXPECT_EQ(code, 0);
  for (int i = 0; i < 50 && !ProcessGone(driver); ++i) poll(nullptr, 0, 20);
  EXPECT_TRUE(ProcessGone(driver));
  if (!ProcessGone(driver)) kill(driver, SIGKILL);
  EXPECT_EQ(call.caller.seen.find(kContinuePrompt), std::string::npos);
  EXPECT_EQ(call.files.Line("DOOR.SYS", 17), "03-14-93");
}

INSTANTIATE_TEST_SUITE_P(Hangups, RunningDriver,
                         ::testing::Values(RunningCase{"host_sighup", true, ""},
                                           RunningCase{"caller_gone", false, ""},
                                           RunningCase{"host_sighup_relayed", true, ",telnet"},
                                           RunningCase{"caller_gone_relayed", false, ",telnet"},
                                           RunningCase{"caller_gone_relayed_utf8", false, ",utf8"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The real binary on a host's pseudo-terminal (its controlling terminal): raw
// from the first screen to the last prompt, so a caller's Ctrl-C is a byte and
// every key is echoed by the door alone.
TEST(RemoteCall, StdioPtyStaysRawAndCtrlCEndsNothing) {
  Call call(CallLink::kStdio);
  ASSERT_TRUE(call.ToMainMenu());
  termios at_menu{};
  ASSERT_EQ(tcgetattr(call.caller.fd(), &at_menu), 0);
  EXPECT_EQ(at_menu.c_lflag & (ECHO | ICANON | ISIG), 0u);
  size_t from = call.caller.seen.size();
  call.caller.Send("\x03");
  poll(nullptr, 0, 200);
  EXPECT_TRUE(call.door.Running()) << "Ctrl-C ended the door";
  ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
  // The door's echo comes first: a terminal's own echo would come before it.
  const std::string echo_s = "\x1b[19;4f\x1b[1;37;44mS\x1b[0m";
  EXPECT_EQ(call.caller.seen.substr(from, echo_s.size()), echo_s)
      << ::testing::PrintToString(call.caller.seen.substr(from, 40));
  termios later{};
  ASSERT_EQ(tcgetattr(call.caller.fd(), &later), 0);
  EXPECT_EQ(later.c_lflag, at_menu.c_lflag);
  EXPECT_EQ(later.c_iflag, at_menu.c_iflag);
  EXPECT_EQ(later.c_oflag, at_menu.c_oflag);
  ASSERT_TRUE(call.Answer("Q\r", kMenuPrompt));
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
}

// ---- Links that never carry a call ----

TEST(RemoteCall, UnopenableLinkIsErrorSixtyEightAndLeavesTheDropFile) {
  Call call;
  call.Env("KESTREL_COM1", "fd:9");  // nothing open there
  ASSERT_TRUE(call.door.Start(call.options));
  call.door.Wait(15000);
  EXPECT_NE(call.files.Read("KESTRL.ERR").find("68"), std::string::npos) << call.files.Read("KESTRL.ERR");
  EXPECT_EQ(call.files.Read("DOOR.SYS"), DoorSysText(60));
}

TEST(RemoteCall, FossilOnTheCallersStreams) {
  Call call;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  call.caller.Adopt(sv[0]);
  call.options.fds = {{0, sv[1]}, {1, sv[1]}};
  call.options.args = {"tarnwick.cfg", "/FD"};  // an option, no auto-download word
  ASSERT_TRUE(call.door.Start(call.options));
  close(sv[1]);
  ASSERT_TRUE(call.caller.AnswerProbe()) << "the probe went out on the standard streams";
  ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000)) << call.caller.seen;
  call.caller.Send("q\r");
  ASSERT_TRUE(call.caller.WaitFor("reloads.", 20000)) << call.caller.seen;
  EXPECT_EQ(call.door.Wait(10000), 0);
  EXPECT_NE(call.caller.seen.find("[Tarnwick v1.0]"), std::string::npos);
}

TEST(RemoteCall, FossilOnTheSysopsOwnTerminalIsNotADriver) {
  Call call;
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  call.caller.Adopt(master);
  call.options.fds = {{0, slave}, {1, slave}};
  call.options.controlling_tty = 0;
  call.options.env = {{"KESTREL_CONSOLE", name}, {"TERM", "xterm"}};
  call.options.args = {"tarnwick.cfg", "/FD"};
  ASSERT_TRUE(call.door.Start(call.options));
  close(slave);
  EXPECT_TRUE(call.caller.WaitFor("Fossil driver not initialized!", 10000));
  EXPECT_EQ(call.caller.seen.find(kEsc + "[6n"), std::string::npos) << "no probe: the call never began";
  EXPECT_EQ(call.door.Wait(15000), 0);
}

}  // namespace
}  // namespace kestrel::testing
