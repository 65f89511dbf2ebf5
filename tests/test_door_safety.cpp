// What outside text cannot make the real door do: a connect speed from the host's
// DOOR.SYS and a file path from the sysop's catalogue reach the driver as plain
// arguments, never as shell text; an empty protocol runs nothing; and a disk that
// fills while DOOR.SYS is rewritten leaves the host's file as it was. The door
// runs with no terminal and no standard input; a remote caller is a socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/door_harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kestrel::testing::LinesOf;

constexpr int kDoorLinkFd = 5;

// A copy of examples/ in a fresh directory, with a driver that records its arguments.
class Sandbox {
 public:
  Sandbox() {
    char tmpl[] = "/tmp/tarnwick-safety-XXXXXX";
    dir = mkdtemp(tmpl);
    // The sample set-up only: a local run in examples/ leaves its log and downloads there.
    const fs::path examples = fs::path(TARNWICK_SOURCE_DIR) / "examples";
    for (const char* piece : {"tarnwick.cfg", "TARNWICK.DAT", "drivers", "files"})
      fs::copy(examples / piece, fs::path(dir) / piece, fs::copy_options::recursive);
    Write("rec.sh", "printf '%s\\n' \"$@\" > args.txt\n");
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  std::string dir;
};

// A DOOR.SYS of 32 lines for port `port` at `speed`.
std::string DoorSys(const std::string& port, const std::string& speed, const std::string& comment = "") {
  std::vector<std::string> lines = {port, speed, "8", "1", speed, "Y", "N", "N", "N", "Ezra Pound", "Millbrook",
                                    "555-0101", "555-0102", "SECRET", "110", "42", "03/14/93", "3600", "60", "GR",
                                    "24", "N", "1", "2", "12/31/99", "17", "Z", "3", "9", "120", "2048", "01/02/70"};
  if (!comment.empty()) {
    lines.resize(52);
    lines[32] = "/bbs/main";
    lines[33] = "/bbs/gen";
    lines[49] = comment;
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// One answer of the caller: what to wait for in the door's output, what to type.
struct Step {
  std::string after;
  std::string send;
};

struct Options {
  std::vector<std::string> args = {"tarnwick.cfg"};
  std::vector<Step> caller;  // a remote caller on a socket when not empty
  rlim_t file_size_limit = RLIM_INFINITY;
  std::string link_suffix;  // ",telnet": the caller's socket speaks telnet
  bool as_nobody = false;   // run as uid 65534 (as root, the only way to be refused a directory)
};

struct Outcome {
  int code = -1;  // -1: did not end within the time limit
  std::string sent;  // what the caller received
};

// Runs the door in `box`; a caller, when given, answers the ANSI probe and then
// types each step's answer once the step's text has arrived.
Outcome RunDoor(const Sandbox& box, const Options& o) {
  Outcome result;
  int sv[2] = {-1, -1};
  const bool remote = !o.caller.empty();
  if (remote && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(box.dir.c_str()) != 0) _exit(126);
    // The link first: with the test's own standard streams closed, the socket may sit on 0, 1 or 2.
    if (remote) {
      if (sv[1] == kDoorLinkFd)
        fcntl(kDoorLinkFd, F_SETFD, 0);
      else
        dup2(sv[1], kDoorLinkFd);
      setenv("KESTREL_COM1", ("fd:" + std::to_string(kDoorLinkFd) + o.link_suffix).c_str(), 1);
    }
    int out = fcntl(open("out.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), F_DUPFD, 10);
    int err = fcntl(open("err.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), F_DUPFD, 10);
    dup2(out, 1);
    dup2(err, 2);
    close(0);
    setenv("KESTREL_CONSOLE", "none", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    rlimit limit{o.file_size_limit, o.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    if (o.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    std::vector<char*> argv = {const_cast<char*>("tarnwick")};
    for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TARNWICK_BINARY, argv.data());
    _exit(127);
  }
  if (remote) close(sv[1]);
  size_t step = 0, mark = 0, probes_answered = 0;
  int status = 0;
  bool ended = false;
  for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (!remote) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd p{sv[0], POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      ssize_t n = read(sv[0], buf, sizeof buf);
      if (n > 0) result.sent.append(buf, static_cast<size_t>(n));
      if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the door has let go of the link
      }
    }
    size_t probes = 0;
    for (size_t at = result.sent.find("\x1b[6n"); at != std::string::npos; at = result.sent.find("\x1b[6n", at + 1))
      ++probes;
    for (; probes_answered < probes; ++probes_answered) [[maybe_unused]] ssize_t w = write(sv[0], "\x1b[1;1R", 6);
    if (step < o.caller.size()) {
      size_t at = result.sent.find(o.caller[step].after, mark);
      if (at != std::string::npos) {
        mark = at + o.caller[step].after.size();
        [[maybe_unused]] ssize_t w = write(sv[0], o.caller[step].send.data(), o.caller[step].send.size());
        ++step;
      }
    }
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (remote) close(sv[0]);
  result.code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A remote caller who picks file 1, confirms, answers the protocol prompt with
// `protocol`, presses Enter after the transfer and quits.
std::vector<Step> CallerChoosing(const std::string& protocol) {
  return {{"Main Menu - ", "S\r"},
          {"Enter # of file to download", "1\r"},
          {"Is this the correct file(Y/N): ", "Y\r"},
          {"Number of protocol to use or [Q]uit to main menu: ", protocol + "\r"},
          {"Enter to continue...", "\r"},
          {"Main Menu - ", "Q\r"}};
}

// A door that cannot go on tells the caller in one line before the call ends,
// and the sysop what to change; the drop file stays as the host wrote it.
TEST(DoorSafety, TheCallerHearsWhyTheDoorEndsInError) {
  const std::string kCallersLine = "The file door is not available just now; the sysop has been told.";
  for (const char* suffix : {"", ",telnet"}) {
    for (const bool unwritable : {false, true}) {
      SCOPED_TRACE(std::string(unwritable ? "a directory the door's user cannot write" : "no catalogue") +
                   (*suffix ? " over telnet" : " over a socket pair"));
      Sandbox box;
      box.Write("DOOR.SYS", DoorSys("COM1:", "38400"));
      Options o;
      o.link_suffix = suffix;
      o.caller = {{"Main Menu - ", "S\r"}};
      std::string expected;
      if (unwritable) {
        // The door's user may read the set-up but not write beside it.
        o.as_nobody = true;
        fs::permissions(box.dir, geteuid() == 0 ? fs::perms(0755) : fs::perms(0555));
        const std::string user = geteuid() == 0 ? "nobody" : getpwuid(geteuid())->pw_name;
        expected = "the door runs as user " + user + ", who cannot write in the directory " + box.dir + ": make " +
                   box.dir + " writable for " + user;
      } else {
        fs::remove(box.Path("TARNWICK.DAT"));
        expected = "cannot open TARNWICK.DAT: No such file or directory (run-time error 53 (File not found))";
      }
      const std::string drop_before = box.Read("DOOR.SYS");
      Outcome out = RunDoor(box, o);
      fs::permissions(box.dir, fs::perms::owner_all);
      EXPECT_EQ(out.code, 1);
      const size_t said = out.sent.find(kCallersLine);
      ASSERT_NE(said, std::string::npos) << out.sent;
      // In the colours the probe found, and the last the caller reads.
      EXPECT_EQ(out.sent.rfind("\x1b[0;1;33m", said), said - 9) << out.sent;
      EXPECT_EQ(out.sent.find_first_not_of("\x1b[0m\r\n", said + kCallersLine.size()), std::string::npos) << out.sent;
      const std::string err = box.Read("err.txt");
      EXPECT_NE(err.find(expected), std::string::npos) << err;
      EXPECT_EQ(err.find(" in line "), std::string::npos) << err;
      EXPECT_EQ(box.Read("DOOR.SYS"), drop_before);
    }
  }
}

TEST(DoorSafety, HostAndCatalogueTextReachTheDriverOnlyAsArguments) {
  struct Case {
    const char* name;
    std::string speed, path, protocol;
    std::string recorded;  // the driver's arguments, one a line; empty: it never ran
    std::string logged;    // the command line in the door log, as the door builds it
  } cases[] = {
      {"a command after the connect speed", "2400;touch PWNED", "files/readme.txt", "1",
       "files/readme.txt\n2400;touch PWNED\n1\n", "sh rec.sh files/readme.txt 2400;touch PWNED  1"},
      {"a command substitution in the catalogue's path", "2400", "$(touch PWNED2)", "1", "$(touch PWNED2)\n2400\n1\n",
       "sh rec.sh $(touch PWNED2) 2400  1"},
      {"an empty protocol answer", "2400", "files/readme.txt", "", "", " files/readme.txt 2400  1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.Write("DOOR.SYS", DoorSys("COM1:", c.speed));
    box.Write("TARNWICK.DAT", "1\r\nRecorder\r\nsh rec.sh\r\n1\r\nREADME.TXT\r\nabout\r\n-\r\n" + c.path + "\r\n");
    Options o;
    o.caller = CallerChoosing(c.protocol);
    Outcome run = RunDoor(box, o);
    EXPECT_EQ(run.code, 0) << box.Read("err.txt");
    EXPECT_NE(run.sent.find("Ready to send README.TXT using"), std::string::npos);
    EXPECT_NE(run.sent.find("Thank you for using"), std::string::npos);  // the call ended in order
    EXPECT_EQ(box.Read("args.txt"), c.recorded);
    EXPECT_FALSE(box.Exists("PWNED"));
    EXPECT_FALSE(box.Exists("PWNED2"));
    std::vector<std::string> log = LinesOf(box.Read("TARNWICK.LOG"));
    ASSERT_EQ(log.size(), 6u) << box.Read("TARNWICK.LOG");
    EXPECT_EQ(log[4], c.logged);
  }
}

TEST(DoorSafety, AutoDownloadPassesTheHostSpeedAsOneArgument) {
  Sandbox box;
  box.Write("DOOR.SYS", DoorSys("COM1:", "2400;touch PWNED"));
  box.Write("TARNWICK.DAT", "1\r\nRecorder\r\nsh rec.sh\r\n0\r\n");
  Options o;
  o.args = {"tarnwick.cfg", "1", "$(touch${IFS}PWNED2)"};  // one word: a blank would split it
  o.caller = {{"AutoDownload Engaged", ""}};  // a caller who only answers the probe
  EXPECT_EQ(RunDoor(box, o).code, 0) << box.Read("err.txt");
  EXPECT_EQ(box.Read("args.txt"), "$(touch${IFS}PWNED2)\n2400;touch PWNED\n1\n");
  EXPECT_FALSE(box.Exists("PWNED"));
  EXPECT_FALSE(box.Exists("PWNED2"));
}

TEST(DoorSafety, DiskFullDuringTheWriteBackLeavesTheDropFileAsItWas) {
  Sandbox box;
  // Larger than the limit below, unlike the door log and the error line.
  const std::string door_sys = DoorSys("COM0:", "2400", std::string(4000, 'x'));
  box.Write("DOOR.SYS", door_sys);
  box.Write("TARNWICK.DAT", "1\r\nRecorder\r\nsh rec.sh\r\n0\r\n");
  std::set<std::string> before = box.Names();
  Options o;
  o.args = {"tarnwick.cfg", "1", "files/readme.txt"};
  o.file_size_limit = 2048;
  EXPECT_EQ(RunDoor(box, o).code, 1);  // a failed write-back is a failed door
  EXPECT_EQ(box.Read("DOOR.SYS"), door_sys);
  // The door's own end was reached: the failure came with the write-back.
  EXPECT_EQ(LinesOf(box.Read("TARNWICK.LOG")).back().rfind("Program ended at: ", 0), 0u);
  const std::string reported = box.Read("KESTRL.ERR") + box.Read("err.txt");
  EXPECT_NE(reported.find("Kestrel: ERROR #  61  in Line"), std::string::npos) << reported;
  // Nothing half written is left beside the host's file.
  std::set<std::string> after = box.Names();
  for (const char* made : {"TARNWICK.LOG", "KESTRL.ERR", "KESTRL.LOG", "args.txt", "out.txt", "err.txt"}) after.erase(made);
  EXPECT_EQ(after, before);
}

}  // namespace
