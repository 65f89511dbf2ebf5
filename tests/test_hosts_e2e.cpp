// The ways today's Linux hosts start the door, through the real binary: a
// DOOR32.SYS naming the caller's inherited socket, command tails whose paths hold
// the letters of the options, and the sysop's diagnostics of every failure (on
// standard error, in the system log of a private namespace, with exit status 1),
// never reaching a caller whose socket is standard error too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/door_harness.h"
#include "support/syslog_capture.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kHandle = 5;  // where the host put the caller's socket

// The line end follows the last line too, so the text ends in `eol`; an empty list gives an empty
// string.
std::string Joined(const std::vector<std::string>& lines, const std::string& eol) {
  std::string out;
  for (const std::string& l : lines) out += l + eol;
  return out;
}

// The caller of DoorSysText, as a host writes DOOR32.SYS for them: LF-only lines.
std::string Door32Text(const std::string& type, const std::string& handle) {
  return Joined({type, handle, "38400", "Test Host 2.1", "7", "Ada Caller", "Ada", "110", "60", "1", "4"}, "\n");
}

// Has to run before the door starts. The configuration spells the name door32.sys while the file
// on disk is Door32.Sys, so every call arranged here also needs the door to find the file whatever
// its case.
void UseDoor32(DoorCall& call, const std::string& type, const std::string& handle) {
  call.files.Write("tarnwick.cfg", "door32.sys\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\n");
  call.files.Write("Door32.Sys", Door32Text(type, handle));
}

// Hands the caller's end of a fresh socket pair to the door as descriptor `fd`.
void HandSocket(DoorCall& call, int fd) {
  // This also starts the door, so the files, the environment and any further descriptors must be
  // in place before the call. A failed ASSERT leaves only this helper: the calling test runs on
  // without a door.
  int sv[2];
  // Close-on-exec keeps both ends from leaking into the door under their own numbers; it should
  // hold the socket only as `fd`.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  call.caller.Adopt(sv[0]);
  // Appended, not assigned, so that an entry made earlier, such as a file for standard error, is
  // kept.
  call.options.fds.push_back({fd, sv[1]});
  ASSERT_TRUE(call.door.Start(call.options));
  // The test must not keep a copy of the door's end, or the caller would see no end of file when
  // the door exits.
  close(sv[1]);
}

// The caller answers the probe, lists the files, picks one, leaves the protocol
// menu and quits: every byte the door sent.
std::string WalkTheMenus(DoorCall& call, const std::function<void()>& at_menu = [] {}) {
  // EXPECT and not ASSERT throughout, since ASSERT can only return from a void function. After a
  // failure the walk goes on and still returns what was seen.
  EXPECT_TRUE(call.caller.AnswerProbe()) << call.caller.seen;
  EXPECT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000)) << call.caller.seen;
  // Runs while the door waits at the main menu, the moment when the sysop's console can be
  // inspected during a live call.
  at_menu();
  EXPECT_TRUE(call.Answer("S\r", kFilePrompt));
  EXPECT_TRUE(call.Answer("1\r", kConfirmPrompt));
  EXPECT_TRUE(call.Answer("y\r", kProtocolPrompt));
  EXPECT_TRUE(call.Answer("q\r", kMenuPrompt));
  EXPECT_TRUE(call.Answer("q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
  // The door has exited by now, but its last bytes may still lie in the socket; without this read
  // two transcripts could differ by their tails alone.
  call.caller.ReadFor(200);
  return call.caller.seen;
}

// Gives every test here an environment without link settings, so a test's link comes from what it
// sets itself.
class HostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A KESTREL_COM variable left in the tester's shell could win over the DOOR32.SYS handle, as
    // Door32SysopsLinkWinsOverTheHandle shows for COM1, and the handle tests would then check the
    // wrong link.
    for (int port = 1; port <= 15; ++port) unsetenv(("KESTREL_COM" + std::to_string(port)).c_str());
  }
};

// Makes the same walk twice, once with the link named in KESTREL_COM1 and once with the handle
// alone, and wants the two byte streams equal. Both drop files must therefore describe the same
// caller, or the screens differ for reasons unrelated to the link.
TEST_F(HostsTest, Door32TelnetHandleIsTheCallOfADoorSysCaller) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  // The same caller through DOOR.SYS, on the same kind of link named by the sysop.
  DoorCall door_sys;
  // The ,telnet is needed for the comparison: type 2 in DOOR32.SYS means telnet by itself, while a
  // plain fd:5 link sends no telnet bytes.
  door_sys.Env("KESTREL_COM1", "fd:" + std::to_string(kHandle) + ",telnet");
  HandSocket(door_sys, kHandle);
  const std::string expected = WalkTheMenus(door_sys);

  ConsolePane pane;
  ASSERT_FALSE(pane.tty().empty());
  DoorCall door32;
  UseDoor32(door32, "2", std::to_string(kHandle));
  const std::string file = door32.files.Read("Door32.Sys");
  // KESTREL_COM1 is left out on purpose here: the handle in the drop file has to be enough to find
  // the caller.
  door32.options.env = {{"KESTREL_CONSOLE", pane.tty()}, {"TERM", "tmux-256color"}};
  HandSocket(door32, kHandle);
  const std::string got = WalkTheMenus(door32, [&] {
    // The status rows: node, speed and name; level and minutes, all from the file.
    auto rows = pane.WaitUntil([](const auto& r) { return r[23].find("Ada Caller") != std::string::npos; });
    // Searching backwards from position 0 can match only at the start, so rfind(...) == 0 tests
    // for a prefix. The same idiom serves for the log and error lines below.
    EXPECT_EQ(rows[23].rfind("4 (38400) Ada Caller", 0), 0u) << rows[23];
    EXPECT_NE(rows[24].find(")=110"), std::string::npos) << rows[24];
    // The minutes stand in three columns from column 70; atoi skips leading blanks, so " 60" gives
    // 60. A row shorter than 70 characters would make substr throw.
    const int minutes = std::atoi(rows[24].substr(70, 3).c_str());
    // A minute boundary may pass between the start of the call and this look at the screen, so 59
    // is as good as 60.
    EXPECT_TRUE(minutes == 60 || minutes == 59) << rows[24];
  });
  EXPECT_EQ(got, expected);
  EXPECT_EQ(door32.files.Read("Door32.Sys"), file) << "never rewritten";
  EXPECT_FALSE(fs::exists(door32.files.dir() + "/KESTRL.ERR"));
}

TEST_F(HostsTest, Door32TypeZeroIsALocalCall) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ConsolePane pane;
  DoorCall call;
  // The handle is valid and its socket is really handed over, so the empty transcript at the end
  // shows that type 0 alone keeps the door off the socket.
  UseDoor32(call, "0", std::to_string(kHandle));
  call.options.env = {{"KESTREL_CONSOLE", pane.tty()}, {"TERM", "tmux-256color"}};
  HandSocket(call, kHandle);
  auto rows = pane.WaitUntil([](const auto& r) { return r[14].find("Main Menu") != std::string::npos; });
  // Stops the test before keys are typed at a console that shows no menu.
  ASSERT_NE(rows[14].find("Main Menu"), std::string::npos);
  EXPECT_NE(rows[23].find("(LOCAL) Ada Caller"), std::string::npos) << rows[23];
  // In a local call the keys come from the sysop's console, so the menu is left through the pane
  // and not through the socket.
  pane.Keys("q Enter");
  EXPECT_EQ(call.door.Wait(10000), 0);
  call.caller.ReadFor(100);
  EXPECT_EQ(call.caller.seen, "") << "a local call sends the socket nothing";
  EXPECT_EQ(call.files.Read("Door32.Sys"), Door32Text("0", std::to_string(kHandle)));
}

TEST_F(HostsTest, Door32SysopsLinkWinsOverTheHandle) {
  DoorCall call;
  UseDoor32(call, "2", "9");  // a handle the host never opened
  // No ,telnet here, although the drop file says type 2. The sysop's value replaces the handle and
  // the type together, which the search for 0xff, telnet's command byte, checks below.
  call.Env("KESTREL_COM1", "fd:" + std::to_string(kHandle));
  HandSocket(call, kHandle);
  ASSERT_TRUE(call.caller.AnswerProbe());
  ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000)) << call.caller.seen;
  EXPECT_EQ(call.caller.seen.find('\xff'), std::string::npos) << "a plain link: no telnet";
  ASSERT_TRUE(call.Answer("q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
}

// The host passed only 0-2: a handle past them names the door's own signal pipe
// or configuration file once the door runs, never a caller.
TEST_F(HostsTest, Door32HandlesTheHostDidNotPassAreNoLink) {
  // These are the lowest numbers free after 0-2, so the door's own files land on them. A check
  // made after those are open would find the handle valid; the expected message speaks of the time
  // when the door started.
  for (const char* handle : {"3", "4", "5"}) {
    SCOPED_TRACE(std::string("handle ") + handle);
    DoorCall call;
    UseDoor32(call, "2", handle);
    const std::string file = call.files.Read("Door32.Sys");
    // Without O_CLOEXEC this file could be inherited under its own low number, perhaps the very
    // handle under test, and the handle would then count as open at the start.
    int err = open((call.files.dir() + "/err.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    call.options.fds.push_back({2, err});
    ASSERT_TRUE(call.door.Start(call.options));
    close(err);
    EXPECT_EQ(call.door.Wait(20000), 1);
    EXPECT_EQ(call.files.Read("KESTRL.ERR").rfind("Kestrel: ERROR #  68  in Line 21  ON ", 0), 0u)
        << call.files.Read("KESTRL.ERR");
    EXPECT_NE(call.files.Read("err.txt").find(std::string("descriptor ") + handle +
                                              " was not open when the door started"),
              std::string::npos)
        << call.files.Read("err.txt");
    EXPECT_EQ(call.files.Read("Door32.Sys"), file);
  }
}

// ---- Options as words ----

struct TailCase {
  const char* name;
  // Empty when the command line names no configuration; the door then logs to TARNWICK.LOG instead
  // of the configured door.log.
  std::string config;               // the configuration's path, under the call's directory
  std::vector<std::string> words;   // after the configuration file
  // Decides which descriptors the door gets, who drives the call (the caller, the console or
  // nobody) and which traces are expected afterwards.
  enum Kind { kRemote, kStdio, kLocal, kAutoDownload, kLocalAutoDownload } kind;
};

TEST_F(HostsTest, OptionsAreWholeWords) {
  // The first two paths hold "local" and "/fd" as parts of longer names. A search for the options
  // inside the whole command tail would turn these remote calls into a local and a stdio one.
  const TailCase cases[] = {
      {"a configuration under usr/local", "usr/local/bbs/tarnwick/door.cfg", {}, TailCase::kRemote},
      {"a configuration under home/fdavis", "home/fdavis/bbs/door.cfg", {}, TailCase::kRemote},
      {"CFG /FD", "door.cfg", {"/FD"}, TailCase::kStdio},
      {"CFG /fd /5", "door.cfg", {"/fd", "/5"}, TailCase::kStdio},
      {"CFG LOCAL", "door.cfg", {"LOCAL"}, TailCase::kLocal},
      {"LOCAL", "", {"LOCAL"}, TailCase::kLocal},
      {"CFG 2 files/x.zip", "door.cfg", {"2", "files/x.zip"}, TailCase::kAutoDownload},
      {"LOCAL 2 files/x.zip", "", {"LOCAL", "2", "files/x.zip"}, TailCase::kLocalAutoDownload},
  };
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConsolePane pane;
    DoorCall call;
    const std::string dir = call.files.dir();
    std::vector<std::string> args;
    if (!c.config.empty()) {
      call.files.Write(c.config, "DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\n");
      args.push_back(dir + "/" + c.config);  // absolute, as hosts write it
    }
    args.insert(args.end(), c.words.begin(), c.words.end());
    call.options.args = args;
    // Programs named as the option words, to show none of them runs.
    call.files.Write("bin/LOCAL", "#!/bin/sh\ntouch ran-LOCAL\n", true);
    // Each script leaves a marker file when run. PATH below starts with this bin directory, so a
    // word mistaken for a command would find its script before any real program.
    call.files.Write("bin/2", "#!/bin/sh\ntouch ran-2\n", true);
    call.files.Write("TARNWICK.DAT", CatalogueText({{"One", "sh one.sh"}, {"Record", "sh rec.sh"}}, {}));
    // Writes each argument on a line of its own. Option 2 picks the second driver, this one, so
    // args.txt shows both that it ran and what it was given.
    call.files.Write("rec.sh", "printf '%s\\n' \"$@\" > args.txt\n");
    call.options.env = {{"KESTREL_CONSOLE", pane.tty()}, {"TERM", "tmux-256color"},
                        {"PATH", dir + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/bin")}};
    const std::string door_sys = call.files.Read("DOOR.SYS");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    call.caller.Adopt(sv[0]);
    // For /FD the socket is standard input and output and no link variable is set, so the option
    // must find the caller alone. The other kinds, local ones included, get a working link on
    // kHandle; a local call must leave it unused.
    if (c.kind == TailCase::kStdio) {
      call.options.fds = {{0, sv[1]}, {1, sv[1]}};
    } else {
      call.options.fds = {{kHandle, sv[1]}};
      call.Env("KESTREL_COM1", "fd:" + std::to_string(kHandle));
    }
    ASSERT_TRUE(call.door.Start(call.options));
    close(sv[1]);

    const bool local = c.kind == TailCase::kLocal || c.kind == TailCase::kLocalAutoDownload;
    const bool auto_download = c.kind == TailCase::kAutoDownload || c.kind == TailCase::kLocalAutoDownload;
    if (c.kind == TailCase::kLocal) {
      auto rows = pane.WaitUntil([](const auto& r) { return r[14].find("Main Menu") != std::string::npos; });
      EXPECT_NE(rows[23].find("SysOp"), std::string::npos) << rows[23];
      pane.Keys("q Enter");
    } else if (c.kind == TailCase::kLocalAutoDownload) {
      // Ends by itself once the driver has run.
    } else {
      ASSERT_TRUE(call.caller.AnswerProbe()) << "no remote call";
      // An automatic download ends by itself, so nothing is sent; an ordinary call waits at the
      // menu until the caller quits.
      if (c.kind == TailCase::kAutoDownload) {
        EXPECT_TRUE(call.caller.WaitFor("AutoDownload Engaged", 10000)) << call.caller.seen;
      } else {
        ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000)) << call.caller.seen;
        call.caller.Send("q\r");
      }
    }
    EXPECT_EQ(call.door.Wait(15000), 0);
    call.caller.ReadFor(100);
    const std::string log = call.files.Read(c.config.empty() ? "TARNWICK.LOG" : "door.log");
    // Compares two truth values: the log line must be present for the automatic downloads and
    // absent for every other kind.
    EXPECT_EQ(log.find("AutoDownload Mode.  Sent: files/x.zip") != std::string::npos, auto_download) << log;
    if (auto_download) {
      EXPECT_EQ(call.files.Read("args.txt"), std::string("files/x.zip\n") + (local ? "LOCAL" : "2400") + "\n1\n");
    }
    if (c.kind == TailCase::kLocal) {
      EXPECT_EQ(log.rfind("\r\n\r\n\r\nProgram ended at: ", 0), 0u) << "one command word: the empty alias line";
    }
    if (local) {
      EXPECT_EQ(call.caller.seen, "");
      EXPECT_EQ(call.files.Read("DOOR.SYS"), door_sys) << "a local call reads no drop file";
    } else {
      EXPECT_EQ(call.files.Line("DOOR.SYS", 1), "COM1:");
      EXPECT_NE(call.files.Read("DOOR.SYS"), door_sys) << "written back";
    }
    EXPECT_FALSE(fs::exists(dir + "/ran-LOCAL"));
    EXPECT_FALSE(fs::exists(dir + "/ran-2"));
    EXPECT_FALSE(fs::exists(dir + "/KESTRL.ERR")) << call.files.Read("KESTRL.ERR");
  }
}

// ---- Diagnostics ----

struct FailureCase {
  const char* name;
  // Runs on a complete, working DoorCall before the door starts, so each case sets up just the
  // condition it is about.
  std::function<void(DoorCall&)> arrange;
  bool caller_asks_for_files;  // the failure comes after the menu
  std::string kestrl_err;      // the start of KESTRL.ERR's line; "" for none
  std::string cause;           // what the diagnostics line must say
};

std::vector<FailureCase> Failures() {
  // The value is captured by copy, because the returned function runs long after the argument has
  // gone.
  auto link = [](const std::string& value) {
    return [value](DoorCall& c) { c.Env("KESTREL_COM1", value); };
  };
  // The expected line numbers follow the stage that fails: 10 for the configuration, 30 for the
  // drop file, 21 for the link and 8 for the catalogue. A drop file of unknown kind writes no
  // KESTRL.ERR at all.
  return {
      {"no configuration file",
       [](DoorCall& c) { c.options.args = {"nosuch.cfg"}; },
       false, "Kestrel: ERROR #  53  in Line 10  ON ", "cannot open nosuch.cfg: No such file or directory"},
      {"a drop file of no known kind",
       [](DoorCall& c) { c.files.Write("tarnwick.cfg", "chain.txt\r\nB\r\nS\r\nO\r\nr\r\ndoor.log\r\n"); },
       false, "", "the drop file chain.txt named on tarnwick.cfg line 1 is of no kind the door reads"},
      {"no drop file",
       [](DoorCall& c) { c.files.Write("tarnwick.cfg", "Node1/door.sys\r\nB\r\nS\r\nO\r\nr\r\ndoor.log\r\n"); },
       false, "Kestrel: ERROR #  53  in Line 30  ON ",
       "cannot read the drop file Node1/door.sys: No such file or directory"},
      {"no catalogue",
       [](DoorCall& c) {
         // The catalogue is missed only when the caller asks for files, so this case needs a
         // working link to get as far as the menu.
         fs::remove(c.files.dir() + "/TARNWICK.DAT");
         c.Env("KESTREL_COM1", "fd:" + std::to_string(kHandle));
       },
       true, "Kestrel: ERROR #  53  in Line 8  ON ", "cannot open TARNWICK.DAT: No such file or directory"},
      {"a file count above 9999",
       [](DoorCall& c) {
         // One more than the largest count allowed, 9999.
         c.files.Write("TARNWICK.DAT", "0\r\n10000\r\n");
         c.Env("KESTREL_COM1", "fd:" + std::to_string(kHandle));
       },
       true, "Kestrel: ERROR #  62  in Line 8  ON ", "TARNWICK.DAT: the file count \"10000\" is more than 9999"},
      {"KESTREL_COM1=bogus", link("bogus"), false, "Kestrel: ERROR #  68  in Line 21  ON ",
       "KESTREL_COM1=bogus: cannot open bogus: No such file or directory"},
      {"KESTREL_COM1=fd:99", link("fd:99"), false, "Kestrel: ERROR #  68  in Line 21  ON ",
       "KESTREL_COM1=fd:99: descriptor 99 was not open when the door started"},
      {"KESTREL_COM1 a refused port", link("tcp:127.0.0.1:1"), false, "Kestrel: ERROR #  68  in Line 21  ON ",
       "KESTREL_COM1=tcp:127.0.0.1:1: cannot connect to 127.0.0.1 port 1: Connection refused"},
      {"KESTREL_COM1 with ,telnt", link("fd:5,telnt"), false, "Kestrel: ERROR #  68  in Line 21  ON ",
       "unknown link option 'telnt' in KESTREL_COM1=fd:5,telnt: ,telnet and ,utf8 are known"},
      {"KESTREL_COM1 with ,telent", link("stdio,telent"), false, "Kestrel: ERROR #  68  in Line 21  ON ",
       "unknown link option 'telent' in KESTREL_COM1=stdio,telent: ,telnet and ,utf8 are known"},
      {"DOOR32.SYS handle -1 and no caller on the standard streams",
       [](DoorCall& c) { UseDoor32(c, "2", "-1"); },
       false, "Kestrel: ERROR #  68  in Line 21  ON ",
       "Door32.Sys line 2 (-1: no handle, and standard input is no terminal, socket or pipe)"},
      {"DOOR32.SYS handle -2",
       [](DoorCall& c) { UseDoor32(c, "2", "-2"); },
       false, "Kestrel: ERROR #  68  in Line 21  ON ",
       "Door32.Sys line 2 (fd:-2,telnet): descriptor -2 is not an open descriptor (the host handed on no connection)"},
  };
}

// The lines of `text` that hold `part`.
int Count(const std::vector<std::string>& lines, const std::string& part) {
  // Counts lines and not occurrences: a line holding `part` twice counts once.
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST_F(HostsTest, EachFailureIsOneDiagnosticLineAndExitStatusOne) {
  // Without these rights the checks of standard error and KESTRL.ERR still run; only the system
  // log is left out, and the skip at the end says so.
  const bool root = CanCaptureSyslog();
  for (const FailureCase& c : Failures()) {
    SCOPED_TRACE(c.name);
    DoorCall call;
    const std::string dir = call.files.dir();
    // Taken before the case is arranged and compared at the end: a failed call must leave the drop
    // file as the host wrote it.
    const std::string door_sys = call.files.Read("DOOR.SYS");
    c.arrange(call);
    int err = open((dir + "/err.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    // Must precede HandSocket, which starts the door with the descriptors listed by then.
    call.options.fds.push_back({2, err});
    SyslogCapture syslog(dir);
    if (root) {
      ASSERT_TRUE(syslog.ok());
      call.options.syslog_socket = syslog.path();
    }
    HandSocket(call, kHandle);
    close(err);
    if (c.caller_asks_for_files) {
      ASSERT_TRUE(call.caller.AnswerProbe());
      ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000));
      call.caller.Send("S\r");
    }
    EXPECT_EQ(call.door.Wait(20000), 1);

    const std::vector<std::string> stderr_lines = SplitAtNewlines(call.files.Read("err.txt"));
    // Exactly one line: a second message, from the door or a library, fails the case even when the
    // right cause is there too.
    ASSERT_EQ(stderr_lines.size(), 1u) << call.files.Read("err.txt");
    EXPECT_EQ(stderr_lines[0].rfind("tarnwick: ", 0), 0u) << stderr_lines[0];
    EXPECT_NE(stderr_lines[0].find(c.cause), std::string::npos) << stderr_lines[0];
    if (root) {
      std::vector<std::string> logged = syslog.Read(500);
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_NE(logged[0].find("tarnwick["), std::string::npos) << logged[0];
      EXPECT_NE(logged[0].find(c.cause), std::string::npos) << logged[0];
      // The node is known once the drop file is read.
      const bool read = c.kestrl_err.find("Line 21") != std::string::npos || c.caller_asks_for_files;
      EXPECT_EQ(logged[0].find("]: node ") != std::string::npos, read) << logged[0];
    }
    const std::string log = call.files.Read("KESTRL.ERR");
    if (c.kestrl_err.empty()) {
      EXPECT_FALSE(fs::exists(dir + "/KESTRL.ERR")) << log;
    } else {
      EXPECT_EQ(log.rfind(c.kestrl_err, 0), 0u) << log;
      EXPECT_EQ(Count(SplitAtNewlines(log), "Kestrel: ERROR"), 1);
    }
    EXPECT_EQ(call.files.Read("DOOR.SYS"), door_sys);
  }
  // Placed after the loop so that all cases run first; a failure recorded there still fails the
  // test.
  if (!root) GTEST_SKIP() << "the system log was not checked: that needs root and a private mount namespace";
}

// Hosts that hand the caller's socket as descriptors 0, 1 and 2: the caller sees
// no diagnostics line, before the link is open or after.
TEST_F(HostsTest, NothingOfTheDiagnosticsReachesACallerOnStandardError) {
  struct Case {
    const char* name;
    bool remove_catalogue;  // else the drop file is missing
    bool pty;               // the caller's terminal, else a socket
  } cases[] = {{"no catalogue, after the link is open", true, false},
               {"no drop file, before it", false, false},
               {"no catalogue, on the caller's terminal", true, true},
               {"no drop file, on the caller's terminal", false, true}};
  const bool root = CanCaptureSyslog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorCall call;
    if (c.remove_catalogue)
      fs::remove(call.files.dir() + "/TARNWICK.DAT");
    else
      fs::remove(call.files.dir() + "/DOOR.SYS");
    call.Env("KESTREL_COM1", "stdio");
    SyslogCapture syslog(call.files.dir());
    if (root) call.options.syslog_socket = syslog.path();
    int sv[2];
    if (c.pty) {
      ASSERT_EQ(openpty(&sv[0], &sv[1], nullptr, nullptr, nullptr), 0);
      // openpty takes no close-on-exec flag, so it is set here; otherwise the door would inherit
      // the master side and a spare slave besides descriptors 0-2.
      fcntl(sv[0], F_SETFD, FD_CLOEXEC);
      fcntl(sv[1], F_SETFD, FD_CLOEXEC);
      call.options.controlling_tty = 0;  // as a host's pseudo-terminal is
    } else {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    }
    call.caller.Adopt(sv[0]);
    call.options.fds = {{0, sv[1]}, {1, sv[1]}, {2, sv[1]}};
    ASSERT_TRUE(call.door.Start(call.options));
    close(sv[1]);
    // A missing drop file ends the door before it probes the caller, so only the catalogue cases
    // have anything to answer.
    if (c.remove_catalogue) {
      ASSERT_TRUE(call.caller.AnswerProbe());
      ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000));
      call.caller.Send("S\r");
    }
    EXPECT_EQ(call.door.Wait(20000), 1);
    call.caller.ReadFor(200);
    // The diagnostics line begins with "tarnwick: " and the KESTRL.ERR line contains "ERROR", so
    // these two searches cover both texts.
    EXPECT_EQ(call.caller.seen.find("tarnwick"), std::string::npos) << call.caller.seen;
    EXPECT_EQ(call.caller.seen.find("ERROR"), std::string::npos) << call.caller.seen;
    if (root) {
      std::vector<std::string> logged = syslog.Read(500);
      ASSERT_EQ(logged.size(), 1u);
      // Silence towards the caller is not enough: the cause must still reach the sysop through the
      // system log.
      EXPECT_NE(logged[0].find(c.remove_catalogue ? "TARNWICK.DAT" : "DOOR.SYS"), std::string::npos) << logged[0];
    }
  }
  if (!root) GTEST_SKIP() << "the system log was not checked: that needs root and a private mount namespace";
}

// A sysop trying a link value at a terminal: the value never opened, so no
// caller is on the terminal and the cause is printed there.
TEST_F(HostsTest, ALinkTypoAtATerminalIsToldThere) {
  DoorCall call;
  // The same terminal set-up as in the test before, but with an option the door rejects. That
  // difference alone decides whether standard error belongs to a caller or to the sysop.
  call.Env("KESTREL_COM1", "stdio,telent");
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  call.options.controlling_tty = 0;
  call.caller.Adopt(master);
  call.options.fds = {{0, slave}, {1, slave}, {2, slave}};
  ASSERT_TRUE(call.door.Start(call.options));
  close(slave);
  EXPECT_EQ(call.door.Wait(20000), 1);
  call.caller.ReadFor(300);
  EXPECT_NE(call.caller.seen.find("tarnwick: unknown link option 'telent' in KESTREL_COM1=stdio,telent: "
                                  ",telnet and ,utf8 are known"),
            std::string::npos)
      << call.caller.seen;
  // An unknown option must be reported as such, and not have the value tried as a device name, as
  // happens with "bogus".
  EXPECT_EQ(call.caller.seen.find("cannot open"), std::string::npos) << call.caller.seen;
}

TEST_F(HostsTest, HelpAndVersionPrintAndEnd) {
  for (const std::string word : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(word);
    DoorFiles files;
    // Run through a shell, without a caller or link: standard error joins the output and the exit
    // status is appended as "rc=0", so one string answers every check.
    const std::string out = ShellOutput("cd '" + files.dir() + "' && '" + DoorBinaryOfThisBuild() + "' " + word +
                                    " </dev/null 2>&1; echo \"rc=$?\"");
    EXPECT_NE(out.find(word == "--version" ? "tarnwick 1.0" : "usage: tarnwick CONFIG"),
              std::string::npos) << out;
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    // A word taken for a configuration name would fail as nosuch.cfg does and leave this file
    // behind.
    EXPECT_FALSE(fs::exists(files.dir() + "/KESTRL.ERR")) << "no configuration file named " << word;
  }
  const std::string help = ShellOutput(ShellQuoted(DoorBinaryOfThisBuild()) + " --help");
  EXPECT_NE(help.find("--attach [NODE] show a headless node's console; Ctrl-] detaches"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::testing
