#include "platform/console_viewer.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/keyboard.h"
#include "platform/renderer.h"
#include "platform/share_protocol.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/text_screen.h"

namespace kestrel::share {
namespace {

constexpr int kAnswerMs = 5000;  // a door answers between two passes of its loop
const std::string kShellKey("\0\x3f", 2);  // F5

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

struct Node {
  int node = 0;
  std::string caller;
  int minutes_left = 0;
  std::string path;
};

// What a door reports (its caller's name, its errors) is a stranger's text.
void Say(const std::string& line) { std::fprintf(stderr, "tarnwick: %s\n", OneLine(line).c_str()); }

int Get16(const char* p) {
  return static_cast<int16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}

bool Send(int fd, const std::string& m) {
  return ::send(fd, m.data(), m.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m.size());
}

// The next message, "" when the door has gone or said nothing within `ms`.
std::string Receive(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return "";
  std::string buf(kLargestMessage, '\0');
  ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
  // A door that closed before reading our hello reports a reset first; what
  // it sent (a refusal and its reason) is still there behind it.
  if (n < 0 && errno == ECONNRESET) n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
  if (n <= 0) return "";
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// Connects and says what for; the door's first answer, or a reason in `error`.
int Open(const std::string& path, char what, std::string& first, std::string& error) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof a.sun_path) {
    error = "cannot open " + path;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED)
      error = "no door is running there (" + path + ")";
    else
      error = path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  // A refusal may already be waiting, sent before the door read a word.
  Send(fd, std::string{kHello, what});
  first = Receive(fd, kAnswerMs);
  if (first.empty()) error = "the door did not answer (" + path + ")";
  if (!first.empty() && first[0] == kRefused) error = first.substr(1);
  if (first.empty() || first[0] != kInfo || first.size() < 5) {
    if (error.empty()) error = "not a door's console (" + path + ")";
    ::close(fd);
    return -1;
  }
  return fd;
}

Node InfoOf(const std::string& m, const std::string& path) {
  return Node{Get16(m.data() + 1), m.substr(5), Get16(m.data() + 3), path};
}

std::vector<Node> RunningNodes(const std::string& dir) {
  std::vector<Node> nodes;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return nodes;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("node", 0) != 0 || name.size() < 10 || name.substr(name.size() - 5) != ".sock") continue;
    std::string path = dir + "/" + name, first, error;
    int fd = Open(path, kList, first, error);
    if (fd < 0) {
      if (error.rfind("no door", 0) != 0) Say(name + ": " + error);  // a stale socket says nothing
      continue;
    }
    nodes.push_back(InfoOf(first, path));
    ::close(fd);
  }
  ::closedir(d);
  std::sort(nodes.begin(), nodes.end(), [](const Node& x, const Node& y) { return x.node < y.node; });
  return nodes;
}

bool TakeScreen(const std::string& m, TextScreen& screen, uint32_t& beeps, bool first) {
  if (m.size() != kScreenMessage) return false;
  const char* p = m.data() + 1;
  for (int row = 1; row <= TextScreen::kRows; ++row)
    for (int col = 1; col <= TextScreen::kCols; ++col, p += 2)
      screen.Put(row, col, static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]));
  screen.SetCursor(static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]));
  screen.cursor_visible = p[2] != 0;
  uint32_t rung = 0;
  for (int i = 0; i < 4; ++i) rung |= static_cast<uint32_t>(static_cast<uint8_t>(p[3 + i])) << (8 * i);
  if (!first && rung != beeps) renderer::Beep();
  beeps = rung;
  return true;
}

// The door's F5: the sysop's own shell, here on the viewer's terminal, started
// in the door's directory when the sysop may enter it.
void RunShell(std::string where) {
  // A door of another user (root attached to it) must not choose where root's
  // shell starts: a directory may hold what a shell or its prompt runs.
  struct stat st {};
  if (where.empty() || ::stat(where.c_str(), &st) != 0 || st.st_uid != ::geteuid()) where.clear();
  std::string shell = SysopShell();
  renderer::Suspend();
  std::fflush(nullptr);
  {
    InterruptsLeftToChild interrupts;
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
      if (!where.empty() && ::chdir(where.c_str()) != 0) {
        // the sysop's own directory, then
      }
      ::execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  renderer::Resume();
  ResetKeyboard();
}

int Attach(const Node& target) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    Say("--attach needs a terminal");
    return 1;
  }
  std::string first, error;
  int fd = Open(target.path, kAttach, first, error);
  if (fd < 0) {
    Say("node " + std::to_string(target.node) + ": " + error);
    return 1;
  }
  Node node = InfoOf(first, target.path);
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGHUP, SIGTERM}) sigaction(sig, &stop, nullptr);
  if (!renderer::Start(stdout, stdin, nullptr)) {
    Say("cannot drive this terminal ($TERM)");
    ::close(fd);
    return 1;
  }
  TextScreen screen;
  uint32_t beeps = 0;
  bool have_screen = false, detached = false, door_gone = false, shell_asked = false;
  while (!g_stop && !detached && !door_gone) {
    pollfd p[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[0].revents != 0) {
      std::string m = Receive(fd, 0);
      if (m.empty()) {
        door_gone = (p[0].revents & (POLLHUP | POLLERR)) != 0 || Receive(fd, 0).empty();
      } else if (m[0] == kScreen && TakeScreen(m, screen, beeps, !have_screen)) {
        have_screen = true;
        renderer::Draw(screen);
        Send(fd, std::string(1, kDrawn));
      } else if (m[0] == kShell && shell_asked) {
        // Only the sysop's own F5 opens a shell here, never the door unasked.
        shell_asked = false;
        RunShell(m.substr(1));
        Send(fd, std::string(1, kShellDone));
        renderer::Invalidate();
        renderer::Draw(screen);
      } else if (m[0] == kShell) {
        Send(fd, std::string(1, kShellDone));  // declined: the door waits no longer
      }
    }
    if (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // the sysop's terminal went
    if (p[1].revents != 0) {
      for (std::string key = ReadLocalKey(); !key.empty(); key = ReadLocalKey()) {
        if (key.size() == 1 && key[0] == kDetachKey) {
          detached = true;
          break;
        }
        if (key == kShellKey) shell_asked = true;
        // A door too busy to read (a transfer running) loses keys, never the
        // viewer its detach key.
        std::string m = std::string(1, kKey) + key;
        if (::send(fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) door_gone = true;
      }
      if (have_screen) renderer::Draw(screen);  // after a resize too
    }
  }
  renderer::Stop();
  ::close(fd);
  if (door_gone)
    Say("node " + std::to_string(node.node) + " has ended");
  else
    Say("detached from node " + std::to_string(node.node) + "; the door goes on");
  return 0;
}

}  // namespace

int RunViewer(int argc, char** argv) {
  const std::string dir = RunDirectory();
  if (argc > 1 || (argc == 1 && std::string(argv[0]).find_first_not_of("0123456789") != std::string::npos) ||
      (argc == 1 && std::string(argv[0]).empty())) {
    Say("usage: tarnwick --attach [NODE]");
    return 2;
  }
  if (argc == 1) {
    int node = std::atoi(argv[0]);
    return Attach(Node{node, "", 0, SocketPath(dir, node)});
  }
  std::vector<Node> nodes = RunningNodes(dir);
  if (nodes.empty()) {
    Say("no node is running in " + dir);
    return 1;
  }
  if (nodes.size() == 1) return Attach(nodes.front());
  std::printf("%-6s %-30s %s\n", "node", "caller", "minutes left");
  for (const Node& n : nodes)
    std::printf("%-6d %-30s %d\n", n.node, OneLine(n.caller).c_str(), n.minutes_left);
  return 0;
}

}  // namespace kestrel::share
