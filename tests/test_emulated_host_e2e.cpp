// The door under a host of the kind sysops run today, emulated in
// support/emulated_host: the caller on the host's telnet connection, the door on
// the host's pseudo-terminal (as its standard streams and standard error) or on a
// loopback port the host listens on, every LF the door sends turned into CR LF,
// no system log on the machine. A real telnet caller and real rz on the far end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/system.h"
#include "support/door_harness.h"
#include "support/emulated_host.h"
#include "support/syslog_capture.h"
#include "support/telnet_connection.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;
using Form = EmulatedHost::Form;

constexpr int kNode = 4;

// Bytes a ZMODEM stream must carry unharmed: every value, LF and 0xFF and the
// other control characters many times over.
std::string Payload(size_t size) {
  std::mt19937 random(20);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 7 == 0 ? '\n' : random() & 0xFF);
  return bytes;
}

// The host's node directory as a sysop sets it up from the recipe: the sample
// set-up for such hosts (examples/crlf-host: its protocols and ZMODEM driver), a
// catalogue of those offering one file, the drop file named on line 1.
void SetUpNode(DoorFiles& files, const std::string& drop_file, const std::string& drop_text) {
  files.Write("tarnwick.cfg", drop_file + "\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\n");
  files.Write(drop_file, drop_text);
  const fs::path sample = fs::path(TARNWICK_SOURCE_DIR) / "examples/crlf-host";
  fs::create_directories(files.dir() + "/drivers");
  fs::copy_file(sample / "drivers/zmodem.sh", files.dir() + "/drivers/zmodem.sh");
  std::ifstream in(sample / "TARNWICK.DAT", std::ios::binary);
  std::string line, catalogue;
  ASSERT_TRUE(std::getline(in, line));
  const int protocols = std::stoi(line);
  ASSERT_EQ(protocols, 1) << "ZMODEM alone passes such a host";
  catalogue = line + "\r\n";
  for (int i = 0; i < 2 * protocols && std::getline(in, line); ++i) catalogue += line + "\r\n";
  files.Write("TARNWICK.DAT", catalogue + "1\r\nDATA.BIN\r\nEvery byte there is.\r\n-\r\nfiles/data.bin\r\n");
}

// As a host writes it for a telnet caller it hands over no descriptor.
std::string Door32NoHandle() {
  return "2\n-1\n38400\nEmulated Host 1.0\n7\nAda Caller\nAda\n110\n60\n1\n" + std::to_string(kNode) + "\n";
}

std::string DoorSysOfNode() {
  std::string text = DoorSysText(60);
  text.replace(text.find("\r\n1\r\n"), 5, "\r\n" + std::to_string(kNode) + "\r\n");  // line 4: the node
  return text;
}

// The host's door entry: a program and its arguments, no shell, and an
// environment of only what the entry sets (the host passes none of its own).
DoorProcess::Options DoorEntry(const DoorFiles& files, const std::vector<std::string>& settings) {
  DoorProcess::Options o;
  o.binary = "/usr/bin/env";
  o.cwd = files.dir();
  // TERM as the host's pseudo-terminal has it: a console could be drawn there.
  o.args = {"-i", "PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm-256color", "ASAN_OPTIONS=detect_leaks=0",
            "KESTREL_RUN_DIR=" + files.dir() + "/run"};
  o.args.insert(o.args.end(), settings.begin(), settings.end());
  o.args.insert(o.args.end(), {DoorBinaryOfThisBuild(), "tarnwick.cfg"});
  return o;
}

// The machine has no system log: the door's own /dev/log leads nowhere where the
// test may arrange it, else the machine's own must be absent. False: cannot be had.
bool WithoutSystemLog(DoorProcess::Options& o, const DoorFiles& files) {
  if (CanCaptureSyslog()) {
    o.syslog_socket = files.dir() + "/nobody-listens.sock";
    return true;
  }
  struct stat st {};
  return stat("/dev/log", &st) != 0;
}

// The caller dials in, the host runs the door, the caller's terminal answers the
// probe: true at the main menu.
::testing::AssertionResult CallToTheMenu(EmulatedHost& host, TelnetConnection& caller,
                                         const DoorProcess::Options& entry) {
  if (!caller.Connect(host.caller_port())) return ::testing::AssertionFailure() << "no connection to the host";
  if (!host.Run(entry)) return ::testing::AssertionFailure() << "the host did not run the door";
  if (!caller.WaitFor("\x1b[6n", 15000)) return ::testing::AssertionFailure() << "no probe: " << caller.data;
  caller.Send("\x1b[25;80R");
  if (!caller.WaitFor(kMenuPrompt, 15000)) return ::testing::AssertionFailure() << "no menu: " << caller.data;
  return ::testing::AssertionSuccess();
}

bool Step(TelnetConnection& caller, const std::string& keys, const std::string& until) {
  const size_t from = caller.data.size();
  caller.Send(keys);
  return caller.WaitFor(until, 15000, from);
}

TEST(EmulatedHost, ZmodemThroughAHostThatRewritesLineEndsIsByteIdentical) {
  for (const char* program : {"sz", "rz"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  struct Case {
    const char* name;
    Form form;
    std::string drop_file;
  } cases[] = {
      // DOOR32.SYS with no handle: the caller is on the standard streams, a whole call.
      {"the caller on the host's pseudo-terminal", Form::kStdio, "door32.sys"},
      {"the door on the host's socket", Form::kSocket, "DOOR.SYS"},
  };
  const std::string payload = Payload(512 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedHost host(c.form);
    ASSERT_TRUE(host.ok());
    DoorFiles files;
    SetUpNode(files, c.drop_file, c.form == Form::kStdio ? Door32NoHandle() : DoorSysOfNode());
    files.Write("files/data.bin", payload);
    const std::string drop_before = files.Read(c.drop_file);
    std::vector<std::string> settings;
    if (c.form == Form::kSocket) settings = {"KESTREL_COM1=tcp:127.0.0.1:" + std::to_string(host.door_port())};
    DoorProcess::Options entry = DoorEntry(files, settings);
    const bool no_log = WithoutSystemLog(entry, files);

    TelnetConnection caller;
    ASSERT_TRUE(CallToTheMenu(host, caller, entry));
    EXPECT_NE(caller.data.find("\r\r\n"), std::string::npos) << "the host turns each LF into CR LF";
    // A headless door the sysop can attach to, whose console reached no one.
    EXPECT_TRUE(fs::exists(files.dir() + "/run/node" + std::to_string(kNode) + ".sock"));
    ASSERT_TRUE(Step(caller, "S\r", kFilePrompt));
    ASSERT_TRUE(Step(caller, "1\r", kConfirmPrompt));
    ASSERT_TRUE(Step(caller, "Y\r", kProtocolPrompt));
    ASSERT_TRUE(Step(caller, "1\r", "Ready to send"));

    const fs::path inbox = fs::path(files.dir()) / "inbox";
    fs::create_directories(inbox);
    const size_t before = caller.data.size();
    EXPECT_EQ(caller.RunReceiver({"rz", "-q", "-y"}, inbox.string(), 120000), 0);
    EXPECT_TRUE(files.Read("inbox/data.bin") == payload) << "received " << files.Read("inbox/data.bin").size();
    ASSERT_TRUE(caller.WaitFor(kContinuePrompt, 15000, before));
    ASSERT_TRUE(Step(caller, "\r", kMenuPrompt));
    ASSERT_TRUE(Step(caller, "Q\r", EmulatedHost::kBackAtTheHost));
    EXPECT_EQ(host.door().Wait(15000), 0);

    for (const std::string& sysops : {std::string("HOME=Help"), std::string("tarnwick:")})
      EXPECT_EQ(caller.data.find(sysops), std::string::npos) << sysops << " reached the caller";
    if (c.form == Form::kSocket) {
      EXPECT_EQ(host.Unrelayed().find("HOME=Help"), std::string::npos) << "no console drawn where nobody reads";
      EXPECT_NE(files.Read("DOOR.SYS"), drop_before) << "written back";
    } else {
      EXPECT_EQ(files.Read(c.drop_file), drop_before) << "DOOR32.SYS is never rewritten";
      if (no_log) {
        // Why the standard streams became the link, where the sysop looks.
        const std::string said = files.Read("KESTRL.LOG");
        EXPECT_NE(said.find("node " + NodeLabel(kNode) + ": door32.sys line 2 names no handle (-1): "
                            "the caller link is the door's standard streams"),
                  std::string::npos)
            << said;
        // The door's streams are the host's pseudo-terminal: a host that passes a port instead.
        EXPECT_NE(said.find("a host that passes a port as an argument wants KESTREL_COM1=tcp:127.0.0.1:PORT"),
                  std::string::npos)
            << said;
      }
    }
    EXPECT_FALSE(fs::exists(files.dir() + "/KESTRL.ERR"));
  }
}

// The pseudo-terminal recipe with KESTREL_COM1=stdio left out: the caller (Debian's
// telnet client in a terminal) is on the standard streams, the door's link is a
// serial port. The caller sees none of the sysop's screen and gets none of the
// sysop's keys; the sysop gets the remedy.
TEST(EmulatedHost, TheRecipeWithoutTheStdioLinkGivesTheCallerNothingOfTheSysops) {
  if (!HaveTmux() || !HaveProgram("telnet")) GTEST_SKIP() << "tmux or telnet is not installed";
  int modem_master = -1, modem_slave = -1;
  char modem[128];
  ASSERT_EQ(openpty(&modem_master, &modem_slave, modem, nullptr, nullptr), 0);
  fcntl(modem_master, F_SETFL, O_NONBLOCK);
  fcntl(modem_master, F_SETFD, FD_CLOEXEC);
  fcntl(modem_slave, F_SETFD, FD_CLOEXEC);
  struct Case {
    const char* name;
    std::string com1;  // "": the recipe's default, /dev/ttyS0
    int status;
    std::string origin;  // how the diagnostics name the link
  } cases[] = {
      // A virtual machine's ttyS0, modem lines high: the door's own, in a /dev of its own.
      {"no KESTREL_COM1, a /dev/ttyS0 that answers", "", 0, "KESTREL_COM1 is not set, so /dev/ttyS0"},
      {"a serial port that answers", modem, 0, std::string("KESTREL_COM1=") + modem},
      {"no such serial port", "/nonexistent/ttyS0", 1, "KESTREL_COM1=/nonexistent/ttyS0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedHost host(Form::kStdio);
    ASSERT_TRUE(host.ok());
    DoorFiles files;
    SetUpNode(files, "DOOR.SYS", DoorSysOfNode());
    files.Write("shell.sh", "#!/bin/sh\ntouch shell-ran\n", true);
    std::vector<std::string> settings = {"SHELL=" + files.dir() + "/shell.sh"};
    if (!c.com1.empty()) settings.push_back("KESTREL_COM1=" + c.com1);
    DoorProcess::Options entry = DoorEntry(files, settings);
    const bool no_log = WithoutSystemLog(entry, files);
    if (c.com1.empty()) {
      // The machine's own ttyS0 is no test's to drive.
      if (!CanCaptureSyslog()) {
        std::printf("skipped: %s needs root and a private mount namespace\n", c.name);
        continue;
      }
      entry.serial_port = modem;
    }

    auto caller = std::make_unique<TmuxSession>("telnet 127.0.0.1 " + std::to_string(host.caller_port()), "/");
    ASSERT_TRUE(caller->started());
    ASSERT_TRUE(host.Run(entry));
    // The sysop's keys as the caller's terminal sends them: F5 (a shell), Up (five
    // minutes more), Right (a security level more), Home (the legend).
    caller->Shows("no such text", 2000);
    caller->Keys("F5 Up Right Home");
    for (const char* sysops : {"HOME=Help", "Time+", "Add Time", "Sysop has exited"})
      EXPECT_FALSE(caller->Shows(sysops, 1500)) << sysops << " on the caller's screen\n" << caller->Pane();
    // The terminal on the standard streams is not the link, so the lines a sysop
    // trying the door there must read reach it (here the host relays it to the
    // caller); no other diagnostic does.
    {
      const std::string pane = caller->Pane();
      for (size_t at = pane.find("tarnwick:"); at != std::string::npos; at = pane.find("tarnwick:", at + 1)) {
        const std::string line = pane.substr(at, 45);
        EXPECT_TRUE(line.rfind("tarnwick: the caller link ", 0) == 0 ||
                    line.rfind("tarnwick: this remote call has no console", 0) == 0)
            << "a diagnostic on the caller's screen\n" << pane;
      }
    }
    char drained[65536];  // the serial port's far side reads what the door sent there
    while (read(modem_master, drained, sizeof drained) > 0) {
    }
    caller.reset();  // the caller's telnet goes: the host ends the door with SIGHUP
    EXPECT_EQ(host.door().Wait(15000), c.status);
    EXPECT_FALSE(fs::exists(files.dir() + "/shell-ran")) << "F5 gave the caller a shell";
    if (c.status == 0) {
      const std::string left = files.Line("DOOR.SYS", 19);
      EXPECT_TRUE(left == "60" || left == "59") << "the caller's keys gave minutes: " << left;
    }
    if (no_log) {
      const std::string said = files.Read("KESTRL.LOG");
      EXPECT_NE(said.find("set KESTREL_COM1=stdio if that terminal is the caller's"), std::string::npos) << said;
      EXPECT_NE(said.find(c.origin), std::string::npos) << said;
    }
  }
  close(modem_master);
  close(modem_slave);
}

// KESTREL_CONSOLE=/dev/tty copied into the pseudo-terminal recipe names the
// caller's own terminal: the door gives it up and runs headless.
TEST(EmulatedHost, AConsoleThatIsTheCallersTerminalIsGivenUp) {
  EmulatedHost host(Form::kStdio);
  ASSERT_TRUE(host.ok());
  DoorFiles files;
  SetUpNode(files, "door32.sys", Door32NoHandle());
  files.Write("shell.sh", "#!/bin/sh\ntouch shell-ran\n", true);
  DoorProcess::Options entry = DoorEntry(files, {"KESTREL_CONSOLE=/dev/tty", "SHELL=" + files.dir() + "/shell.sh"});
  const bool no_log = WithoutSystemLog(entry, files);
  TelnetConnection caller;
  ASSERT_TRUE(CallToTheMenu(host, caller, entry));
  const size_t at_menu = caller.data.size();
  caller.Send("\x1b[15~\x1b[A\x1b[A");  // F5, and Up twice: ten minutes more
  caller.WaitFor("no such text", 2000, at_menu);
  ASSERT_TRUE(Step(caller, "Q\r", EmulatedHost::kBackAtTheHost));
  EXPECT_EQ(host.door().Wait(15000), 0);
  EXPECT_FALSE(fs::exists(files.dir() + "/shell-ran")) << "F5 gave the caller a shell";
  EXPECT_EQ(caller.data.find("Sysop has exited", at_menu), std::string::npos);
  EXPECT_EQ(caller.data.find("HOME=Help"), std::string::npos);
  EXPECT_TRUE(fs::exists(files.dir() + "/run/node" + std::to_string(kNode) + ".sock") ||
              !host.door().Running());
  if (no_log) {
    const std::string said = files.Read("KESTRL.LOG");
    EXPECT_NE(said.find("KESTREL_CONSOLE=/dev/tty is the caller's own terminal"), std::string::npos) << said;
  }
}

// The socket form: standard error is a pseudo-terminal nobody reads and there is
// no system log, yet a driver that failed is in the sysop's file, with its cause.
TEST(EmulatedHost, ADriversFailedExitReachesTheSysopWithoutASystemLog) {
  EmulatedHost host(Form::kSocket);
  ASSERT_TRUE(host.ok());
  DoorFiles files;
  SetUpNode(files, "DOOR.SYS", DoorSysOfNode());
  files.Write("TARNWICK.DAT", CatalogueText({{"Broken", "sh broken.sh"}},
                                            {{"DATA.BIN", "Every byte there is.", "-", "files/data.bin"}}));
  files.Write("broken.sh", "echo 'no modem here' >&2\nexit 3\n");
  DoorProcess::Options entry = DoorEntry(files, {"KESTREL_COM1=tcp:127.0.0.1:" + std::to_string(host.door_port())});
  if (!WithoutSystemLog(entry, files)) GTEST_SKIP() << "this machine has a system log and no private /dev can be made";
  TelnetConnection caller;
  ASSERT_TRUE(CallToTheMenu(host, caller, entry));
  ASSERT_TRUE(Step(caller, "S\r", kFilePrompt));
  ASSERT_TRUE(Step(caller, "1\r", kConfirmPrompt));
  ASSERT_TRUE(Step(caller, "Y\r", kProtocolPrompt));
  ASSERT_TRUE(Step(caller, "1\r", kContinuePrompt));
  ASSERT_TRUE(Step(caller, "\r", kMenuPrompt));
  ASSERT_TRUE(Step(caller, "Q\r", EmulatedHost::kBackAtTheHost));
  EXPECT_EQ(host.door().Wait(15000), 0);
  EXPECT_EQ(caller.data.find("no modem here"), std::string::npos);
  // After the line that says this remote call runs headless beside a terminal.
  const std::vector<std::string> said = LinesOf(files.Read("KESTRL.LOG"));
  ASSERT_EQ(said.size(), 3u) << files.Read("KESTRL.LOG");
  EXPECT_NE(said[0].find("this remote call has no console"), std::string::npos) << said[0];
  EXPECT_NE(said[1].find("node " + NodeLabel(kNode) + ": protocol driver: no modem here"), std::string::npos)
      << said[1];
  EXPECT_NE(said[2].find("protocol driver \"sh broken.sh\" ended with exit status 3"), std::string::npos) << said[2];
}

}  // namespace
}  // namespace kestrel::testing
