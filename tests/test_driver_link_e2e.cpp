// What the protocol driver is given in place of the link, through the real door:
// on a plain link the link's own descriptor; on a link that transforms bytes a
// socket pair, relayed with the telnet framing alone, so the caller's commands
// never reach the driver and neither side's bytes are changed otherwise. The
// driver's standard error and a failed end reach the sysop, never the caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "support/door_harness.h"
#include "support/telnet_caller.h"

namespace kestrel::testing {
namespace {

// Names what a descriptor of another process refers to, by reading its symbolic link under /proc.
// readlink adds no terminating NUL, so the string is built from the returned length; a failure
// gives an empty string.
std::string LinkOf(pid_t pid, int fd) {
  char target[PATH_MAX] = {};
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), target,
                       sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// Starts a call and brings it to "Hit ^X" for the catalogue's one protocol.
bool ToDriver(DoorCall& call, TelnetCaller* telnet) {
  if (!call.ToMainMenu()) return false;
  if (telnet) {
    // The door's opening bytes may hold telnet negotiation, so the replies to it go out before the
    // menus are driven. Clearing them afterwards keeps them from being sent twice.
    telnet->FromDoor(call.caller.seen);
    call.caller.Send(telnet->replies);
    telnet->replies.clear();
  }
  // Each answer is sent only once the prompt before it has arrived, and the first prompt that
  // fails to come ends the chain with false.
  return call.Answer("S\r", kFilePrompt) && call.Answer("1\r", kConfirmPrompt) &&
         call.Answer("Y\r", kProtocolPrompt) && call.Answer("1\r", "Hit ^X several times to abort!");
}

// telnet tells the test to speak telnet itself, relayed what the driver should find as its
// standard input. They differ for utf8, which is relayed although no telnet framing is used.
struct StreamCase {
  const char* name;
  const char* suffix;
  bool telnet;
  bool relayed;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a dump of its bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class DriverStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DriverStreams, TheLinkItselfOrARelayThatChangesNoByte) {
  const StreamCase& c = GetParam();
  DoorCall call;
  call.link_suffix = c.suffix;
  // Every byte value from the caller, a CR NUL and a CR LF among them.
  std::string from_caller;
  for (int b = 0; b < 256; ++b) from_caller.push_back(static_cast<char>(b));
  // The length 7 is spelled out because a plain C string would end at the NUL. The caller's data
  // is then 256 + 7 = 263 bytes.
  from_caller += std::string("\r\0\r\nend", 7);
  // $$ is the script's own shell, so these are the descriptors the driver was given. fd3.txt is
  // made only if descriptor 3 is open. head stops after the 263 bytes, so the driver ends without
  // waiting for the link to close.
  call.files.Write("drv.sh", "readlink /proc/$$/fd/0 > fd0.txt\n"
                             "if [ -e /proc/$$/fd/3 ]; then echo open > fd3.txt; fi\n"
                             "printf '\\377\\351A\\r\\nZ'\n"
                             "head -c " + std::to_string(from_caller.size()) + " > got.bin\n");
  call.files.Write("TARNWICK.DAT", CatalogueText({{"Probe", "sh drv.sh"}},
                                                  {{"X.BIN", "x", "-", "files/x.bin"}}));
  TelnetCaller telnet;
  ASSERT_TRUE(ToDriver(call, c.telnet ? &telnet : nullptr));
  // The driver's bytes: IAC doubled on telnet, and never turned into UTF-8.
  const std::string said = c.telnet ? "\xff\xff\xe9" "A\r\nZ" : "\xff\xe9" "A\r\nZ";
  size_t from = call.caller.seen.size();
  // The driver may have spoken before from was taken, so the search starts up to 64 bytes earlier.
  // The min keeps the unsigned subtraction from wrapping when less has been seen.
  ASSERT_TRUE(call.caller.WaitFor(said, 10000, from - std::min<size_t>(from, 64)))
      << ::testing::PrintToString(call.caller.seen.substr(from - std::min<size_t>(from, 64)));
  if (c.telnet) {
    // A keep-alive and a negotiation in the middle of the data, 0xFF doubled.
    std::string raw = TelnetCaller::ToDoor(from_caller.substr(0, 100)) + "\xff\xf1" + "\xff\xfd\x18" +
                      TelnetCaller::ToDoor(from_caller.substr(100));
    call.caller.Send(raw);
  } else {
    call.caller.Send(from_caller);
  }
  // The continue prompt comes after the driver's run, so the files it wrote can be read from here
  // on.
  ASSERT_TRUE(call.caller.WaitFor(kContinuePrompt, 10000, from));
  EXPECT_TRUE(call.files.Read("got.bin") == from_caller)
      << ::testing::PrintToString(call.files.Read("got.bin"));
  if (c.telnet) {
    // FF FD 18 asked the door to enable option 0x18; FF FC 18 is the refusal of that same option.
    EXPECT_NE(call.caller.seen.find("\xff\xfc\x18", from), std::string::npos)
        << "the negotiation during the run was answered by the door";
  }

  std::string driver_fd0 = call.files.Read("fd0.txt");
  // This is read while the door still runs, as its /proc entries go away with the process. An
  // empty result would let the inequality below pass for nothing, hence the assertion.
  std::string door_link = LinkOf(call.door.pid(), 3);
  ASSERT_FALSE(door_link.empty());
  if (c.relayed) {
    EXPECT_EQ(driver_fd0.rfind("socket:", 0), 0u) << driver_fd0;
    EXPECT_NE(driver_fd0, door_link + "\n") << "a socket pair, not the link";
    EXPECT_EQ(call.files.Read("fd3.txt"), "") << "nor the link past the relay";
  } else {
    EXPECT_EQ(driver_fd0, door_link + "\n") << "the link's own descriptor";
  }
  ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Links, DriverStreams,
                         ::testing::Values(StreamCase{"plain", "", false, false},
                                           StreamCase{"telnet", ",telnet", true, true},
                                           StreamCase{"utf8", ",utf8", false, true},
                                           StreamCase{"telnet_utf8", ",telnet,utf8", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct ErrorCase {
  const char* name;
  const char* command;
  std::vector<std::string> sysop_reads;  // on the door's standard error
  // An ignored SIGCHLD is inherited across exec, and the kernel then discards the status of ended
  // children. The door must still report exit status 3 in that case.
  bool host_ignores_sigchld = false;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class DriverErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DriverErrors, GoToTheSysopAndTheDoorGoesOn) {
  const ErrorCase& c = GetParam();
  DoorCall call;
  call.files.Write("talk.sh", "echo 'oops: the disk is on fire' >&2\nexit 3\n");
  call.files.Write("plain.sh", "exit 0\n");  // not executable
  call.files.Write("TARNWICK.DAT", CatalogueText({{"Broken", c.command}},
                                                  {{"X.BIN", "x", "-", "files/x.bin"}}));
  std::string err_path = call.files.dir() + "/door.err";
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  // The door's descriptor 2 becomes the file. This must be set before ToDriver, which starts the
  // call; the test's own copy can be closed after that.
  call.options.fds.push_back({2, err});
  if (c.host_ignores_sigchld) call.options.ignored_signals = {SIGCHLD};
  ASSERT_TRUE(ToDriver(call, nullptr));
  close(err);
  size_t from = call.caller.seen.size();
  ASSERT_TRUE(call.caller.WaitFor(kContinuePrompt, 10000, from)) << "no run-time error";
  ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);

  // The door has exited by now, so its standard error is complete.
  std::string sysop = call.files.Read("door.err");
  for (const std::string& line : c.sysop_reads)
    EXPECT_NE(sysop.find(line), std::string::npos) << "missing: " << line << "\nin: " << sysop;
  // The whole call is searched, from its first byte, for pieces of both the driver's message and
  // the door's own report.
  for (const char* leak : {"oops", "not found", "denied", "tarnwick:", "status"})
    EXPECT_EQ(call.caller.seen.find(leak), std::string::npos) << leak;
  EXPECT_FALSE(call.files.Read("KESTRL.ERR").size()) << "no run-time error logged";
}

// 127 and 126 are the shell's own statuses for a command not found and one that cannot be
// executed, and the door adds the reason in words. A status such as 3 is reported as a bare
// number.
INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverErrors,
    ::testing::Values(
        ErrorCase{"missing", "./nosuch.sh",
                  {"protocol driver: ", "nosuch.sh: not found",
                   "\"./nosuch.sh\" ended with exit status 127 (the command was not found)"}},
        ErrorCase{"not_executable", "./plain.sh",
                  {"plain.sh: Permission denied",
                   "\"./plain.sh\" ended with exit status 126 (the command is not executable)"}},
        ErrorCase{"talks_on_stderr", "sh talk.sh",
                  {"tarnwick: protocol driver: oops: the disk is on fire\n",
                   "\"sh talk.sh\" ended with exit status 3\n"}},
        ErrorCase{"host_ignores_sigchld", "sh talk.sh",
                  {"\"sh talk.sh\" ended with exit status 3\n"}, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DriverErrorsOnTheLink, NothingReachesTheCallerWhenStandardErrorIsTheLink) {
  DoorCall call(CallLink::kStdio);
  // Standard error and the caller's link are now the same, so anything the door or driver wrote
  // there would show up in seen. The run must still reach the continue prompt and end with status
  // 0.
  call.stderr_on_link = true;
  call.files.Write("talk.sh", "echo 'oops: the disk is on fire' >&2\nexit 3\n");
  call.files.Write("TARNWICK.DAT", CatalogueText({{"Talk", "sh talk.sh"}},
                                                  {{"X.BIN", "x", "-", "files/x.bin"}}));
  ASSERT_TRUE(ToDriver(call, nullptr));
  size_t from = call.caller.seen.size();
  ASSERT_TRUE(call.caller.WaitFor(kContinuePrompt, 10000, from));
  ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
  for (const char* leak : {"oops", "tarnwick:", "status"})
    EXPECT_EQ(call.caller.seen.find(leak), std::string::npos) << leak;
}

}  // namespace
}  // namespace kestrel::testing
