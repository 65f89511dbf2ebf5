// The text drop files through the real door. Each run starts the tarnwick binary
// in a private tmux server at 80 x 25 (the sysop's console), with the caller on a
// loopback TCP link when the drop file says the call is remote. The caller answers
// the ANSI probe and quits at the main menu; the tests read the status rows off
// the pane and compare the drop file the door wrote back, line by line. A missing
// drop file of each kind must stop the door with error 53 at its reader's location.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux_session.h"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using kestrel::testing::HaveTmux;

std::string Join(const Lines& lines, const std::string& eol) {
  std::string out;
  for (const std::string& l : lines) out += l + eol;
  return out;
}

Lines SplitRows(const std::string& text) {
  Lines rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a program (no shell) with standard input from /dev/null and gives its
// output. The output goes through a file, not a pipe: the tmux server that
// new-session starts keeps the descriptors it was given, so a pipe would never end.
std::string Run(const std::vector<std::string>& argv) {
  char out_name[] = "/tmp/tarnwick-drops-out-XXXXXX";
  int out_fd = mkstemp(out_name);
  if (out_fd < 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(null_fd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  close(out_fd);
  std::string text = ReadBytes(out_name);
  unlink(out_name);
  return text;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

int MinuteOfDayNow() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_hour * 60 + local.tm_min;
}

std::string HourMinuteNow() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &local);
  return buf;
}

// One private tmux server holding the door; it ends with the door, and the test
// kills it (only it) should the door still be running.
class DoorPane {
 public:
  DoorPane() {
    static int count = 0;
    socket_ = "tarnwick-drops-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  }
  ~DoorPane() { Run({"tmux", "-L", socket_, "kill-server"}); }

  // Starts the door in `dir` with the extra environment; its exit code goes to door.rc.
  void Start(const std::filesystem::path& dir, const Lines& env) {
    std::vector<std::string> argv = {"tmux", "-u", "-f", "/dev/null", "-L", socket_,
                                     "new-session", "-d", "-x", "80", "-y", "25", "-s", "door",
                                     "-c", dir.string(), "-e", "TERM=tmux-256color"};
    for (const std::string& e : env) argv.insert(argv.end(), {"-e", e});
    // The session, and with it the server, ends with the door.
    argv.push_back(std::string("'") + TARNWICK_BINARY + "' DOOR.CFG; echo $? > door.rc");
    Run(argv);
  }
  Lines Rows() {
    Lines rows = SplitRows(Run({"tmux", "-L", socket_, "capture-pane", "-p", "-t", "door"}));
    rows.resize(25);
    return rows;
  }
  // One row (1-based) with tmux's colour escapes before each run of cells.
  std::string ColouredRow(int row) {
    std::string n = std::to_string(row - 1);
    std::string text =
        Run({"tmux", "-L", socket_, "capture-pane", "-p", "-e", "-S", n, "-E", n, "-t", "door"});
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void Keys(const std::string& literal) { Run({"tmux", "-L", socket_, "send-keys", "-t", "door", "-l", literal}); }
  void Enter() { Run({"tmux", "-L", socket_, "send-keys", "-t", "door", "Enter"}); }
  std::string Screen() { return Join(Rows(), "\n"); }

 private:
  std::string socket_;
};

// The caller's end of a remote call: a loopback listener the door connects to.
class CallerLink {
 public:
  CallerLink() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listen_fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~CallerLink() {
    if (fd_ >= 0) close(fd_);
    close(listen_fd_);
  }
  std::string Address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

  bool Accept(int ms) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    fd_ = accept(listen_fd_, nullptr, nullptr);
    return fd_ >= 0;
  }
  // Reads what the door sent for up to `ms`, answering its ANSI probe as a terminal does.
  // False once the door has closed its end.
  bool Pump(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return true;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    received_.append(buf, static_cast<size_t>(n));
    while (received_.find("\x1b[6n", probes_at_) != std::string::npos) {
      probes_at_ = received_.find("\x1b[6n", probes_at_) + 4;
      Send("\x1b[1;1R");
    }
    return true;
  }
  void Send(const std::string& bytes) { (void)!write(fd_, bytes.data(), bytes.size()); }
  bool AtMainMenuPrompt() const {
    size_t menu = received_.find("Main Menu");
    return menu != std::string::npos && received_.find("> ", menu) != std::string::npos;
  }

 private:
  int listen_fd_ = -1, fd_ = -1, port_ = 0;
  std::string received_;
  size_t probes_at_ = 0;  // the probes before it are answered
};

// A line of the written file that carries the time: base, then one more (or one
// less) for every minute that passed during the run.
struct TimeLine {
  int line;      // from 1
  int base;
  int step;      // -1 minutes left, +1 minutes used
  const char* prefix;
};

// Fixtures name the time of the run "{NOW}"; it becomes "hh:mm" when the run starts.
std::string AtTime(std::string text, const std::string& now) {
  for (size_t at; (at = text.find("{NOW}")) != std::string::npos;) text.replace(at, 5, now);
  return text;
}

struct DropCase {
  const char* name;
  Lines config;                  // the framework's lines of DOOR.CFG (the door's two follow)
  std::vector<std::pair<std::string, std::string>> files;  // name on disk, bytes
  int port;                      // the call's COM port, -1 for a local call
  Lines row24, row25;            // texts the status rows must hold
  std::string written;           // the drop file written back ("" when none is)
  Lines expected;                // its lines
  std::vector<TimeLine> times;
  std::string unchanged;         // a file that must stay as it was
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

// ---- The fixtures ----

Lines Callinfo(const std::string& speed_code, const std::string& line28) {
  return {"JOHN Q SMITH", speed_code, "SPRINGFIELD, IL", "100", "60", "COLOR", "SECRET", "42",
          "5", "L10", "{NOW} 12/22/26", "1,2,3", "4", "4294967295", "250", "7",
          "555-1234", "03/14/93 21:10", "Y", "Z", "03/01/93", "12", "24", "L24", "8", "9", "L27",
          line28, "COM2", "01/02/60", "19200", "L32", "CONNECT 9600/ARQ/MNP", "L34", "3", "L36"};
}

Lines Dorinfo(const std::string& port) {
  return {"TEST BBS", "JANE", "SYSOP", port, "9600 BAUD,N,8,1", "0", "JOHN", "SMITH",
          "SPRINGFIELD", "1", "100", "45"};
}

Lines Sfdoors(const std::string& speed) {
  return {"42", "JOHN SMITH", "SECRET", "JOHN", speed, "2", "60", "8", "L9", "TRUE", "100",
          "3", "4", "90", "33000", "5", "L17", "L18", "L19", "L20", "TRUE", "L22", "L23", "4",
          "25", "6", "4294967295", "250", "300", "400", "555-1234", "SPRINGFIELD"};
}

Lines DoorSys(const std::string& port) {
  return {port, "9600", "8", "3", "19200", "Y", "N", "N", "N", "JOHN DOE", "SPRINGFIELD",
          "555-1111", "555-2222", "PASS", "110", "20", "03/14/93", "3600", "60", "GR", "24", "N",
          "1,2", "1", "12/31/99", "7", "Z", "5", "6", "100", "4294967295", "01/01/60", "C:\\BBS",
          "C:\\BBS\\GEN", "SYSOP NAME", "ALIAS", "02:00", "N", "Y", "Y", "7", "0", "03/01/93",
          "21:00", "20:00", "10", "2", "300", "400", "COMMENT", "3", "4"};
}

Lines Userinfo(const std::string& speed) {
  return {"JOHN SMITH", speed, "L3", "Y", "Y", "{NOW} 12/22/26", "L7", "30", "L9",
          "4", "11", "L12", "13", "L14", "JS", "L16", "4294967295", "18", "03/01/93"};
}

Lines Tribbs(const std::string& speed, const std::string& locked) {
  return {"42", "JOHN SMITH", "SECRET", "100", "Y", "N", "60", "555-1234", "SPRINGFIELD",
          "01/02/60", "2", "1", speed, locked, "L15", "Y", "TEST BBS", "JANE SYSOP"};
}

Lines With(Lines lines, int line, const std::string& text) {
  lines[static_cast<size_t>(line - 1)] = text;
  return lines;
}

std::vector<DropCase> RoundTrips() {
  std::vector<DropCase> cases;
  // Remote calls; the input files have LF line ends, as native hosts write them.
  cases.push_back({"CallinfoRemote", {"callinfo.bbs", "TEST BBS", "JANE", "SYSOP"},
                   {{"callinfo.bbs", Join(Callinfo("3", "L28"), "\n")}}, 2,
                   {"3 (9600E) JOHN Q SMITH"}, {")=100", "Times On=12", "Up:Dn=8:9"},
                   "callinfo.bbs", Callinfo("3", "L28"), {{5, 60, -1, ""}, {9, 0, 1, ""}}, ""});
  cases.push_back({"DorinfoRemote", {"dorinfo2.def", "TEST BBS", "JANE", "SYSOP"},
                   {{"dorinfo2.def", Join(Dorinfo("COM2"), "\n")}}, 2,
                   {"2 (9600) JOHN SMITH"}, {")=100", "Times On= 1 ", "Up:Dn=0:0"},
                   "dorinfo2.def", With(Dorinfo("COM2"), 11, " 100"), {{12, 45, -1, " "}}, ""});
  cases.push_back({"SfdoorsRemote", {"sfdoors.dat", "TEST BBS", "JANE", "SYSOP"},
                   {{"sfdoors.dat", Join(Sfdoors("14400"), "\n")}}, 2,
                   {"4 (14400E) JOHN SMITH"}, {")=100", "Times On= 1 ", "Up:Dn=3:4"},
                   "sfdoors.dat", Sfdoors("14400"), {{7, 60, -1, ""}}, ""});
  // DOOR.SYS says COM0: but USERINFO.DAT's speed makes the call remote, on port 0.
  cases.push_back({"UserinfoRemoteOnPortZero", {"userinfo.dat", "TEST BBS", "JANE", "SYSOP"},
                   {{"door.sys", Join(DoorSys("COM0:"), "\n")},
                    {"userinfo.dat", Join(Userinfo("2400"), "\n")}}, 0,
                   {"3 (2400E) JOHN SMITH"}, {")=110", "Times On=20", "Up:Dn=5:6"},
                   "userinfo.dat", Userinfo("2400"), {{8, 30, -1, ""}}, "door.sys"});
  // The caller's terminal answers the probe, so line 6 comes back "Y".
  cases.push_back({"TribbsRemote", {"tribbs.sys", "TEST BBS", "JANE", "SYSOP"},
                   {{"tribbs.sys", Join(Tribbs("14400", "38400"), "\n")}}, 1,
                   {"2 (14400E) JOHN SMITH"}, {")=100", "Times On= 1 ", "Up:Dn=0:0"},
                   "tribbs.sys", With(Tribbs("14400", "38400"), 6, "Y"), {{7, 60, -1, ""}}, ""});
  // The door configuration file gives the port and node; GTUSER.BBS is never written.
  cases.push_back({"GtuserRemote", {"gtuser.bbs", "TEST BBS", "JANE", "SYSOP", "2", "4"},
                   {{"gtuser.bbs", "A JOHN SMITH X 19200,2400 ANSI 12/20/26 60 45 {NOW}\n"}}, 2,
                   {"4 (2400) JOHN SMITH"}, {")=52", "Times On= 0 ", "Up:Dn=0:0"},
                   "", {}, {}, "gtuser.bbs"});

  // Local calls, as the files mark them; the keys come from the sysop's keyboard.
  cases.push_back({"CallinfoLocal", {"CALLINFO.BBS", "TEST BBS", "JANE", "SYSOP"},
                   {{"callinfo.bbs", Join(Callinfo("3", "Local"), "\r\n")}}, -1,
                   {"3 (LOCAL) JOHN Q SMITH"}, {")=100", "Times On=12"}, "callinfo.bbs",
                   Callinfo("5", "Local"), {{5, 60, -1, ""}, {9, 0, 1, ""}}, ""});
  cases.push_back({"DorinfoLocal", {"DORINFO1.DEF", "TEST BBS", "JANE", "SYSOP"},
                   {{"DORINFO1.DEF", Join(Dorinfo("COM16"), "\r\n")}}, -1,
                   {"1 (LOCAL) JOHN SMITH"}, {")=100"}, "DORINFO1.DEF",
                   With(Dorinfo("COM0"), 11, " 100"), {{12, 45, -1, " "}}, ""});
  cases.push_back({"SfdoorsLocal", {"sfdoors.dat", "TEST BBS", "JANE", "SYSOP"},
                   {{"sfdoors.dat", Join(Sfdoors(""), "\r\n")}}, -1,
                   {"4 (LOCAL) JOHN SMITH"}, {")=100", "Up:Dn=3:4"}, "sfdoors.dat",
                   Sfdoors("0"), {{7, 60, -1, ""}}, ""});
  cases.push_back({"UserinfoLocal", {"userinfo.dat", "TEST BBS", "JANE", "SYSOP"},
                   {{"door.sys", Join(DoorSys("COM1:"), "\r\n")},
                    {"userinfo.dat", Join(Userinfo("LOCAL"), "\r\n")}}, -1,
                   {"3 (LOCAL) JOHN SMITH"}, {")=110"}, "userinfo.dat", Userinfo("LOCAL"),
                   {{8, 30, -1, ""}}, "door.sys"});
  cases.push_back({"TribbsLocal", {"tribbs.sys", "TEST BBS", "JANE", "SYSOP"},
                   {{"tribbs.sys", Join(Tribbs("0", "0"), "\r\n")}}, -1,
                   {"2 (LOCAL) JOHN SMITH"}, {")=100"}, "tribbs.sys",
                   With(Tribbs("0", "0"), 6, "Y"), {{7, 60, -1, ""}}, ""});
  return cases;
}

// ---- The runs ----

// The door must find its console in the pane and its link only where a case sets one.
void ClearDoorEnvironment() {
  unsetenv("KESTREL_CONSOLE");
  for (int port = 0; port <= 16; ++port) unsetenv(("KESTREL_COM" + std::to_string(port)).c_str());
}

class DropFileRun : public ::testing::TestWithParam<DropCase> {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ClearDoorEnvironment();
    char tmpl[] = "/tmp/tarnwick-drops-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  void WriteConfig(const Lines& framework_lines) {
    Lines config = framework_lines;
    config.insert(config.end(), {"reserved", "door.log"});
    WriteBytes(dir_ / "DOOR.CFG", Join(config, "\r\n"));
  }
  // The shell makes door.rc before it writes the code: the door has ended once the line is whole.
  bool Ended() {
    const std::string rc = ReadBytes(dir_ / "door.rc");
    return !rc.empty() && rc.back() == '\n';
  }
  std::string ExitCode() {
    std::string rc = ReadBytes(dir_ / "door.rc");
    while (!rc.empty() && (rc.back() == '\n' || rc.back() == '\r')) rc.pop_back();
    return rc;
  }

  std::filesystem::path dir_;
};

// The written file must be the expected lines, each ended by CR LF, with the time
// lines showing what the minutes were at one moment of the run.
void ExpectWritten(const std::string& bytes, const DropCase& c, const std::string& now, int span) {
  std::string first;
  for (int k = 0; k <= span; ++k) {
    Lines expected = c.expected;
    for (std::string& line : expected) line = AtTime(line, now);
    for (const TimeLine& t : c.times)
      expected[static_cast<size_t>(t.line - 1)] = t.prefix + std::to_string(t.base + t.step * k);
    std::string want = Join(expected, "\r\n");
    if (bytes == want) return;
    if (k == 0) first = want;
  }
  EXPECT_EQ(bytes, first) << "(allowing for " << span << " minute(s) passing)";
}

TEST_P(DropFileRun, QuitAtOnceWritesTheFileBack) {
  const DropCase& c = GetParam();
  const std::string now = HourMinuteNow();
  const int start_minute = std::stoi(now.substr(0, 2)) * 60 + std::stoi(now.substr(3, 2));
  WriteConfig(c.config);
  for (const auto& [name, bytes] : c.files) WriteBytes(dir_ / name, AtTime(bytes, now));
  std::string unchanged_before = c.unchanged.empty() ? "" : ReadBytes(dir_ / c.unchanged);

  CallerLink link;
  DoorPane pane;
  Lines env;
  // A remote call's console is only ever the one the sysop names.
  if (c.port >= 0) env = {"KESTREL_COM" + std::to_string(c.port) + "=" + link.Address(), "KESTREL_CONSOLE=/dev/tty"};
  pane.Start(dir_, env);

  if (c.port >= 0) {
    ASSERT_TRUE(link.Accept(15000)) << "the door never opened the link\n" << pane.Screen();
    ASSERT_TRUE(WaitUntil([&] { return !link.Pump(50) || link.AtMainMenuPrompt(); }, 20000));
    ASSERT_TRUE(link.AtMainMenuPrompt()) << pane.Screen();
  }
  ASSERT_TRUE(WaitUntil([&] { return pane.Rows()[18].find(">") != std::string::npos; }, 20000))
      << pane.Screen();

  // The status rows as the sysop sees them at the main menu.
  Lines rows;
  WaitUntil([&] {
    rows = pane.Rows();
    return rows[23].find(c.row24[0]) != std::string::npos;
  }, 5000);
  for (const std::string& piece : c.row24) EXPECT_NE(rows[23].find(piece), std::string::npos) << piece << "\n" << rows[23];
  for (const std::string& piece : c.row25) EXPECT_NE(rows[24].find(piece), std::string::npos) << piece << "\n" << rows[24];

  if (c.port >= 0) {
    link.Send("q\r");
  } else {
    pane.Keys("q");
    pane.Enter();
  }
  ASSERT_TRUE(WaitUntil([&] {
    if (c.port >= 0) link.Pump(20);
    return Ended();
  }, 20000)) << pane.Screen();
  int span = (MinuteOfDayNow() - start_minute + 1440) % 1440;

  EXPECT_EQ(ExitCode(), "0") << pane.Screen();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "KESTRL.ERR")) << ReadBytes(dir_ / "KESTRL.ERR");
  if (!c.written.empty()) ExpectWritten(ReadBytes(dir_ / c.written), c, now, span);
  if (!c.unchanged.empty()) {
    EXPECT_EQ(ReadBytes(dir_ / c.unchanged), unchanged_before);
  }
  // The file keeps the name it has on disk: no second file in another case.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, static_cast<int>(c.files.size()) + 3);  // + DOOR.CFG, door.log, door.rc
}

INSTANTIATE_TEST_SUITE_P(TextDropFiles, DropFileRun, ::testing::ValuesIn(RoundTrips()),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- A missing drop file ----

struct MissingCase {
  const char* name;
  Lines config;        // the framework's lines of DOOR.CFG
  const char* beside;  // a file that is there (USERINFO.DAT needs its DOOR.SYS)
  int location;
};

class MissingRun : public ::testing::TestWithParam<MissingCase> {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ClearDoorEnvironment();
    char tmpl[] = "/tmp/tarnwick-drops-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

// The SGR numbers tmux put before `text` in a captured row.
std::vector<int> ColoursBefore(const std::string& row, const std::string& text) {
  std::vector<int> codes;
  size_t at = row.find(text);
  if (at == std::string::npos) return codes;
  size_t start = row.rfind('m', at);
  while (start != std::string::npos && start + 1 == at) {
    size_t esc = row.rfind("\x1b[", start);
    if (esc == std::string::npos) break;
    std::istringstream nums(row.substr(esc + 2, start - esc - 2));
    for (std::string n; std::getline(nums, n, ';');) codes.push_back(std::atoi(n.c_str()));
    at = esc;
    start = esc == 0 ? std::string::npos : row.rfind('m', esc - 1);
  }
  return codes;
}

TEST_P(MissingRun, ShowsTheMessageAndLogsError53AtTheReadersLocation) {
  const MissingCase& c = GetParam();
  Lines config = c.config;
  config.insert(config.end(), {"reserved", "door.log"});
  WriteBytes(dir_ / "DOOR.CFG", Join(config, "\r\n"));
  if (*c.beside) WriteBytes(dir_ / c.beside, Join(DoorSys("COM1:"), "\r\n"));
  DoorPane pane;
  // Before the drop file is read the door cannot know the call is local: only a
  // console the sysop named shows what went wrong there.
  pane.Start(dir_, {"KESTREL_CONSOLE=/dev/tty"});

  const std::string message = "Error reading System File!!";
  ASSERT_TRUE(WaitUntil([&] { return pane.Rows()[18].find(message) != std::string::npos; }, 15000))
      << pane.Screen();
  EXPECT_EQ(pane.Rows()[18].find(message), 19u);  // column 20
  std::vector<int> colours = ColoursBefore(pane.ColouredRow(19), message);
  EXPECT_NE(std::find(colours.begin(), colours.end(), 91), colours.end()) << "bright red";
  EXPECT_NE(std::find(colours.begin(), colours.end(), 44), colours.end()) << "on blue";

  // A key on the sysop's keyboard cuts each wait short.
  ASSERT_TRUE(WaitUntil([&] {
    pane.Keys("x");
    return std::filesystem::exists(dir_ / "door.rc");
  }, 20000)) << pane.Screen();
  std::string log = ReadBytes(dir_ / "KESTRL.ERR");
  std::string want = "Kestrel: ERROR #  53  in Line " + std::to_string(c.location) + "  ON ";
  EXPECT_EQ(log.rfind(want, 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  if (*c.beside) {
    EXPECT_EQ(ReadBytes(dir_ / c.beside), Join(DoorSys("COM1:"), "\r\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    TextDropFiles, MissingRun,
    ::testing::Values(
        MissingCase{"Callinfo", {"callinfo.bbs", "TEST BBS", "JANE", "SYSOP"}, "", 20},
        MissingCase{"Dorinfo", {"DORINFO1.DEF", "TEST BBS", "JANE", "SYSOP"}, "", 40},
        MissingCase{"Gtuser", {"GTUSER.BBS", "TEST BBS", "JANE", "SYSOP", "1", "1"}, "", 45},
        MissingCase{"Tribbs", {"TRIBBS.SYS", "TEST BBS", "JANE", "SYSOP"}, "", 73},
        MissingCase{"Userinfo", {"USERINFO.DAT", "TEST BBS", "JANE", "SYSOP"}, "door.sys", 75},
        MissingCase{"Sfdoors", {"SFDOORS.DAT", "TEST BBS", "JANE", "SYSOP"}, "", 120}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
