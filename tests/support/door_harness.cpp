/*
 * Runs a door binary as a child process on a real link and lets a test play its caller. DoorCall's
 * constructor writes the host's files and fills `options`; Start makes the link, gives one end to
 * CallerEnd and passes the other to the door by descriptor, path or port, and DoorProcess forks
 * and execs. What the door sends is gathered in `seen` only while a reading method runs, and waits
 * search that buffer from an offset. Changes to `options`, `link_suffix` or the flags must come
 * before Start, which reads them.
 */
#include "support/door_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/console/ansi.h"
#include "platform/console/text_screen.h"
#include "support/syslog_capture.h"

namespace kestrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps a passed deadline to 0, because poll takes a negative timeout as "wait for ever".
// Fractions are cut, so 0.6 ms left counts as 0.
int MsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

DoorFiles::DoorFiles() {
  char tmpl[] = "/tmp/kestrel-call-XXXXXX";
  char* made = mkdtemp(tmpl);
  dir_ = made ? made : "/tmp";
}

DoorFiles::~DoorFiles() {
  std::error_code ec;
  // "/tmp" is the fallback when mkdtemp failed, and must not be removed with everything in it. The
  // error_code form keeps a filesystem error from throwing out of a destructor.
  if (dir_ != "/tmp") std::filesystem::remove_all(dir_, ec);
}

void DoorFiles::Write(const std::string& name, const std::string& bytes, bool executable) {
  std::filesystem::path p = std::filesystem::path(dir_) / name;
  std::filesystem::create_directories(p.parent_path());
  {
    // The inner scope closes the file before chmod, so the bytes are flushed and no writer is left
    // open when a program runs it.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  if (executable) chmod(p.c_str(), 0755);
}

// A file that cannot be opened reads as "", just like an empty one.
std::string DoorFiles::Read(const std::string& name) const {
  std::ifstream f(std::filesystem::path(dir_) / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string DoorFiles::Line(const std::string& name, int n) const {
  std::string text = Read(name);
  size_t start = 0;
  for (int i = 1; i < n; ++i) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) return "";
    start = lf + 1;
  }
  size_t end = text.find('\n', start);
  std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string DoorSysText(int minutes_left, const std::string& graphics) {
  const std::vector<std::string> lines = {
      "COM1:", "2400", "8", "1", "19200", "Y", "N", "N", "N", "Ada Caller", "Millbrook",
      "555-1234", "555-5678", "SECRET", "100", "5", "03/14/93",
      std::to_string(minutes_left * 60), std::to_string(minutes_left), graphics, "24", "N",
      "A", "1", "12/31/99", "7", "Z", "0", "0", "0", "1000", "01/01/70"};
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// Each list is led by its count. Two protocols and two files of four lines make 1 + 4 + 1 + 8 = 14
// lines. Entries are written at whatever length they have, so the four lines are the caller's
// duty.
std::string CatalogueText(const std::vector<std::pair<std::string, std::string>>& protocols,
                          const std::vector<std::vector<std::string>>& files) {
  std::string text = std::to_string(protocols.size()) + "\r\n";
  for (const auto& [name, command] : protocols) text += name + "\r\n" + command + "\r\n";
  text += std::to_string(files.size()) + "\r\n";
  for (const auto& entry : files)
    for (const std::string& line : entry) text += line + "\r\n";
  return text;
}

DoorProcess::~DoorProcess() {
  // Once reaped, the id may belong to another process, so it must not be signalled. The blocking
  // waitpid after SIGKILL leaves no zombie.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

// True means only that the fork worked. Later failures appear as exit codes from Wait: 125 for the
// private syslog, 126 for the directory, 127 for exec.
bool DoorProcess::Start(const Options& o) {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : o.env) env_text.push_back(k + "=" + v);
  std::vector<const char*> argv = {o.binary.c_str()};
  for (const std::string& a : o.args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ != 0) return true;

  // Child. Every source descriptor first goes out of the way, since a test's
  // closed standard streams let its sockets sit on 0, 1 or 2.
  if (o.own_session) setsid();
  std::vector<std::pair<int, int>> moved;
  // With pairs {0, 5} and {1, 0}, copying 5 straight onto 0 would destroy the source of the second
  // pair. Copies at 100 and above avoid that.
  for (const auto& [door_fd, test_fd] : o.fds) moved.push_back({door_fd, fcntl(test_fd, F_DUPFD, 100)});
  int null_fd = open("/dev/null", O_RDWR);
  int null_high = fcntl(null_fd, F_DUPFD, 100);
  for (int fd = 0; fd <= 2; ++fd) dup2(null_high, fd);
  // Comes after /dev/null is put on 0 to 2, so streams not named in `fds` stay there. dup2 also
  // leaves close-on-exec off, which lets the harness's sockets survive exec.
  for (const auto& [door_fd, high] : moved) dup2(high, door_fd);
  // The number is the door's own, so this must follow the dup2 calls. It also needs the setsid
  // above: only a session leader can take a controlling terminal.
  if (o.controlling_tty >= 0) ioctl(o.controlling_tty, TIOCSCTTY, 0);
  // putenv keeps the pointer itself, so `env_text` has to live until execv.
  for (const auto& kv : env_text) putenv(const_cast<char*>(kv.c_str()));
  // The final 0 keeps a value already set by the test's environment or by `o.env`.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
  if (!o.syslog_socket.empty() && !EnterPrivateSyslog(o.syslog_socket, o.syslog_socket + ".dev", o.serial_port))
    _exit(125);
  // Nothing else of the test's leaks into the door.
  for (int fd = 3; fd < 1024; ++fd) {
    // The high copies are closed here too. One left open would keep the link up after the door
    // closed its own descriptor, and the caller would see no end of file.
    bool keep = false;
    for (const auto& [door_fd, high] : moved) keep = keep || fd == door_fd;
    if (!keep) close(fd);
  }
  // Ignored signals stay ignored across exec, so whatever the test process ignores is reset first.
  // The same rule carries `ignored_signals` into the door, and that loop runs last so it can name
  // one of these three.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  for (int sig : o.ignored_signals) signal(sig, SIG_IGN);
  execv(o.binary.c_str(), const_cast<char* const*>(argv.data()));
  // _exit skips the test's exit handlers and its buffered output, both of which the child
  // inherited.
  _exit(127);
}

// Polls every 10 ms and checks at least once, even with `ms` 0. The status is kept after reaping,
// so later calls return the same code at once; SIGKILL gives 128 + 9 = 137.
int DoorProcess::Wait(int ms) {
  if (pid_ <= 0) return -1;
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!reaped_) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= end) return -1;
    poll(nullptr, 0, 10);
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

// Asking can itself reap the door: Wait(0) collects one that has ended, and Signal then does
// nothing.
bool DoorProcess::Running() { return pid_ > 0 && !reaped_ && Wait(0) == -1; }

void DoorProcess::Signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

CallerEnd::~CallerEnd() { Close(); }

// Takes ownership of `fd` and closes the one held before; `seen` keeps its bytes.
void CallerEnd::Adopt(int fd) {
  Close();
  fd_ = fd;
  closed_ = false;
}

void CallerEnd::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Loops because write may take only part of the bytes. An error ends it silently, so a test
// notices only when the awaited answer does not come.
void CallerEnd::Send(std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size() && fd_ >= 0) {
    ssize_t n = write(fd_, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// True means "try again", even when a signal interrupted the read and nothing came. False is
// either quiet or the end; `closed_` tells which.
bool CallerEnd::ReadOnce(int ms) {
  if (fd_ < 0 || closed_) return false;
  pollfd pf{fd_, POLLIN, 0};
  int r = poll(&pf, 1, ms);
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    closed_ = true;  // end of file, or EIO from a pty whose door side is gone
    return false;
  }
  seen.append(buf, static_cast<size_t>(n));
  return true;
}

// The time limit restarts after each arrival, so a door that keeps sending can hold this well past
// `ms`.
bool CallerEnd::ReadFor(int ms) {
  while (ReadOnce(ms)) {
  }
  return !closed_;
}

bool CallerEnd::WaitFor(std::string_view needle, int ms, size_t from) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Searched before reading, so text already received costs no wait. Searching the whole buffer
    // from `from` also finds a needle split over two reads.
    if (seen.size() > from && seen.find(needle, from) != std::string::npos) return true;
    if (closed_ || MsLeft(end) == 0) return false;
    ReadOnce(MsLeft(end));
  }
}

// The probe is looked for from the start of `seen`, so one received earlier counts. The reply
// claims row 12, column 40.
bool CallerEnd::AnswerProbe(int ms) {
  if (!WaitFor("\x1b[6n", ms)) return false;
  Send("\x1b[12;40R");
  return true;
}

// Matched byte for byte: cursor to row 19, column 2, then bold red on black. Another order of the
// same attributes would not match.
const std::string kMenuPrompt = "\x1b[19;2f\x1b[1;31;40m> \x1b[0m";
const char kFilePrompt[] = "Enter # of file to download, [R]elist Files, or [Q]uit: ";
const char kConfirmPrompt[] = "Is this the correct file(Y/N): ";
const char kProtocolPrompt[] = "Number of protocol to use or [Q]uit to main menu: ";
const char kContinuePrompt[] = "Enter to continue...";

namespace {
constexpr int kLinkFd = 3;  // where the door finds an inherited socket
}  // namespace

DoorCall::DoorCall(CallLink kind, std::string binary) : kind_(kind) {
  files.Write("tarnwick.cfg", "DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\n");
  files.Write("DOOR.SYS", DoorSysText(60));
  files.Write("quick.sh", "exit 0\n");
  // exec keeps the shell's process id, so the id in driver.pid is that of the running sleep.
  files.Write("hang.sh", "echo $$ > driver.pid\nexec sleep 30\n");
  files.Write("TARNWICK.DAT",
              CatalogueText({{"Quick", "sh quick.sh"}, {"Hang", "sh hang.sh"}},
                            {{"README.TXT", "About this board.", "-", "files/readme.txt"},
                             {"NEWUSER.TXT", "For new callers.", "Read it first.", "files/newuser.txt"}}));
  options.binary = binary.empty() ? DoorBinaryOfThisBuild() : binary;
  options.cwd = files.dir();
  options.args = {"tarnwick.cfg"};
  // A headless door listens for a viewer: its socket goes in the call's own directory.
  options.env = {{"KESTREL_CONSOLE", "none"}, {"KESTREL_RUN_DIR", files.dir() + "/run"}};
}

// Members are destroyed in reverse order after this body: the caller's end closes, a door still
// running is killed, and only then is its directory removed.
DoorCall::~DoorCall() {
  if (slave_ >= 0) close(slave_);
  if (listener_ >= 0) close(listener_);
}

bool DoorCall::Start() {
  switch (kind_) {
    case CallLink::kSocket: {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
      if (small_buffers) {
        // The kernel raises 1 to its own minimum. Output then backs up in the door as soon as the
        // caller stops reading.
        int small = 1;
        setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      }
      caller.Adopt(sv[0]);
      options.fds.push_back({kLinkFd, sv[1]});
      Env("KESTREL_COM1", "fd:" + std::to_string(kLinkFd) + link_suffix);
      bool ok = door.Start(options);
      // The test's copy of the door's end must go, or the caller would see no end of file when the
      // door exits.
      close(sv[1]);
      return ok;
    }
    case CallLink::kPty:
    case CallLink::kStdio: {
      int master = -1;
      char name[128];
      if (openpty(&master, &slave_, name, nullptr, nullptr) != 0) return false;
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fcntl(slave_, F_SETFD, FD_CLOEXEC);
      // `slave_` stays open until the destructor, so on both pty kinds the door's exit alone does
      // not turn Closed() true; door.Wait shows it.
      caller.Adopt(master);
      if (kind_ == CallLink::kPty) {
        Env("KESTREL_COM1", name + link_suffix);
      } else {
        options.fds.push_back({0, slave_});
        options.fds.push_back({1, slave_});
        if (stderr_on_link) options.fds.push_back({2, slave_});
        options.controlling_tty = 0;  // as a host's pseudo-terminal is
        Env("KESTREL_COM1", "stdio" + link_suffix);
      }
      return door.Start(options);
    }
    case CallLink::kTcp: {
      int port = 0;
      // Listening starts before the door does, so its connection can queue until accept.
      listener_ = LoopbackListener(port);
      if (listener_ < 0) return false;
      Env("KESTREL_COM1", "tcp:127.0.0.1:" + std::to_string(port) + link_suffix);
      if (!door.Start(options)) return false;
      pollfd pf{listener_, POLLIN, 0};
      if (poll(&pf, 1, 10000) != 1) return false;
      caller.Adopt(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
      return caller.fd() >= 0;
    }
  }
  return false;
}

bool DoorCall::ToMainMenu() { return Start() && caller.AnswerProbe() && caller.WaitFor(kMenuPrompt, 10000); }

bool DoorCall::Answer(const std::string& keys, const std::string& until, int ms) {
  // Taken before sending, so an earlier copy of the same prompt in `seen` does not count as the
  // answer.
  size_t from = caller.seen.size();
  caller.Send(keys);
  return caller.WaitFor(until, ms, from);
}

// If the door outlasts the 10 s limit, `exit_code` is -1 and the result is about 10000.
int DoorCall::HangUpAndWait(int& exit_code) {
  auto start = Clock::now();
  caller.Close();
  exit_code = door.Wait(10000);
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

int LoopbackListener(int& port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Zeroed, so the port is 0 and bind lets the kernel choose; getsockname then reads the choice
  // back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A command that cannot be run still gives a valid id here; the failure shows as status 127 from
// EndOf. execvp searches PATH, so a bare name works.
pid_t StartReceiver(int fd, const std::string& dir, const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    // Out of the way first: with the test's stdin closed the link may be 0 itself.
    int high = fcntl(fd, F_DUPFD, 10);
    dup2(high, 0);
    dup2(high, 1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The deadline is absolute, so several waits can share one. Death by a signal also gives -1, and
// the child is reaped by then, so its id must not be used again.
int EndOf(pid_t pid, std::chrono::steady_clock::time_point end) {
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

std::string PatternBytes(size_t size, uint32_t variant) {
  std::string data;
  // The xorshift state must not be 0, which it would never leave. Small variants stay clear of
  // that, and equal arguments give equal bytes.
  uint32_t x = 2463534242u + variant;
  while (data.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data.push_back(static_cast<char>(x & 0xFF));
  }
  return data;
}

// A final LF adds no empty line: "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Replays the whole stream on a fresh screen, so pass all of `seen`, not a tail. Screen row r is
// at index r - 1.
std::vector<std::string> CallerRows(const std::string& seen) {
  TextScreen screen;
  screen.SetRegion(1, 24);
  AnsiInterpreter ansi(screen);
  ansi.Feed(seen);
  std::vector<std::string> rows;
  for (int r = 1; r <= 23; ++r) {
    std::string row;
    for (int c = 1; c <= 80; ++c) row += static_cast<char>(screen.At(r, c).ch);
    rows.push_back(row);
  }
  return rows;
}

std::string DoorBinaryOfThisBuild() {
  // Two levels up from the executable: build/tests/x leads to build/tarnwick.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "tarnwick").string();
}

}  // namespace kestrel::testing
