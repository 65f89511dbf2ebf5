#include "platform/attach/console_viewer.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/attach/share_protocol.h"
#include "platform/console/keyboard.h"
#include "platform/console/renderer.h"
#include "platform/console/text_screen.h"
#include "platform/link/utf8.h"
#include "platform/system/diagnostics.h"
#include "platform/system/shell.h"
#include "platform/system/system.h"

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
  std::string address;
  std::string path;
  std::string name;  // as --attach takes it: "3", or "3-4321" beside another door of node 3
};

int NodeNumber(std::string_view word) {
  int node = -1;
  if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), node);
  if (ec != std::errc() || end != word.data() + word.size() || node > kLargestNode) return -1;
  return node;
}

// "3" or "3-4321": a node number in range, and the process id of a door that
// shares it.
bool IsNodeName(const std::string& word) {
  const size_t dash = word.find('-');
  if (NodeNumber(std::string_view(word).substr(0, dash)) < 0) return false;
  if (dash == std::string::npos) return true;
  const std::string pid = word.substr(dash + 1);
  return !pid.empty() && pid.size() <= 9 && pid.find_first_not_of("0123456789") == std::string::npos;
}

// The name as sockets spell it: "03" is node 3.
std::string NodeName(const std::string& word) {
  const size_t dash = word.find('-');
  std::string name = std::to_string(NodeNumber(std::string_view(word).substr(0, dash)));
  return dash == std::string::npos ? name : name + word.substr(dash);
}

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

// Who serves the connected socket, when that is neither this user nor root.
std::string ForeignServer(int fd, const std::string& path) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0)
    return "cannot tell who serves " + path + ": " + std::strerror(errno) + "; nothing was sent";
  if (peer.uid == ::geteuid() || peer.uid == 0) return "";
  const PasswordEntry pw = PasswordEntryOf(peer.uid);
  std::string who = "uid " + std::to_string(peer.uid);
  if (!pw.name.empty()) who += " (" + OneLine(pw.name) + ")";
  return "the socket " + path + " is served by " + who + ", pid " + std::to_string(peer.pid) +
         ", neither this user nor root; nothing was sent";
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
  // Nothing goes to a socket another user serves: it could show a screen of
  // its own making and take the sysop's keys.
  std::string impostor = ForeignServer(fd, path);
  if (!impostor.empty()) {
    error = impostor;
    ::close(fd);
    return -1;
  }
  // A refusal may already be waiting, sent before the door read a word.
  Send(fd, std::string{kHello, what});
  first = Receive(fd, kAnswerMs);
  if (first.empty()) error = "the door did not answer (" + path + ")";
  if (!first.empty() && first[0] == kRefused) error = first.substr(1);
  NodeInfo info;
  if (first.empty() || !ReadInfo(first, info)) {
    if (error.empty()) error = "not a door's console (" + path + ")";
    ::close(fd);
    return -1;
  }
  return fd;
}

Node InfoOf(const std::string& m, const std::string& path, const std::string& name) {
  NodeInfo info;
  ReadInfo(m, info);
  return Node{info.node, info.caller, info.minutes_left, info.address, path, name};
}

// The doors serving sockets in `dir` (of node `only` alone, when named); `said`
// counts the sockets that answered with a reason instead.
std::vector<Node> RunningNodes(const std::string& dir, const std::string& only = "", int* said = nullptr) {
  std::vector<Node> nodes;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return nodes;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("node", 0) != 0 || name.size() < 10 || name.substr(name.size() - 5) != ".sock") continue;
    const std::string node_name = name.substr(4, name.size() - 9);
    if (!IsNodeName(node_name)) continue;
    if (!only.empty() && node_name != only && node_name.rfind(only + "-", 0) != 0) continue;
    std::string path = dir + "/" + name, first, error;
    int fd = Open(path, kList, first, error);
    if (fd < 0) {
      if (error.rfind("no door", 0) != 0) {  // a stale socket says nothing
        Say(name + ": " + error);
        if (said != nullptr) ++*said;
      }
      continue;
    }
    nodes.push_back(InfoOf(first, path, node_name));
    ::close(fd);
  }
  ::closedir(d);
  std::sort(nodes.begin(), nodes.end(), [](const Node& x, const Node& y) {
    return x.node != y.node ? x.node < y.node : x.name.size() != y.name.size() ? x.name.size() < y.name.size()
                                                                                : x.name < y.name;
  });
  return nodes;
}

bool TakeScreen(const std::string& m, TextScreen& screen, uint32_t& beeps, bool first) {
  uint32_t rung = 0;
  if (!ReadScreen(m, screen, rung)) return false;
  if (!first && rung != beeps) renderer::Beep();
  beeps = rung;
  return true;
}

// The sysop's home directory, from the password file: the environment may
// carry another user's.
std::string HomeDirectory() {
  const std::string home = PasswordEntryOf(::geteuid()).home;
  return home.empty() ? "/" : home;
}

// The door's directory opened for the shell to start in, or -1 with the reason
// in `why`. A door of another user (root attached to it) must not choose where
// root's shell starts: a directory another may write in may hold what a shell
// or its prompt runs. Opened, not looked up again, so it cannot be swapped.
int DoorDirectory(const std::string& where, std::string& why) {
  // The path as the door sent it goes on the sysop's terminal: no control byte.
  std::string shown = where;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (where.empty()) {
    why = "the door did not say its directory";
    return -1;
  }
  int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    why = "the door's directory " + shown + ": " + std::strerror(errno);
  } else if (st.st_uid != ::geteuid()) {
    why = "the door's directory " + shown + " belongs to uid " + std::to_string(st.st_uid) + ", not to you";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "others may write in the door's directory " + shown;
  } else {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// The door's F5: the sysop's own shell, here on the viewer's terminal, started
// in the door's directory when that is the sysop's alone, else at home.
void RunShell(const std::string& where) {
  std::string why;
  int dir = DoorDirectory(where, why);
  const std::string home = HomeDirectory();
  std::string shell = SysopShell();
  renderer::Suspend();
  if (dir < 0) Say(why + ": the shell starts in " + home);
  std::fflush(nullptr);
  {
    InterruptsLeftToChild interrupts;
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
      if ((dir >= 0 ? ::fchdir(dir) : ::chdir(home.c_str())) != 0 && ::chdir("/") != 0) ::_exit(127);
      ::execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (dir >= 0) ::close(dir);
  renderer::Resume();
  ResetKeyboard();
}

// A node number as the door keeps it: whole decimal digits in range, or -1.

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
  Node node = InfoOf(first, target.path, target.name);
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

void List(const std::vector<Node>& nodes) {
  // A caller's name is CP437, as the drop file has it: shown as its glyphs where
  // the terminal speaks UTF-8, and filtered either way.
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // The machine beside each node: two door servers number their nodes alike.
  const std::string host = OneLine(HostName());
  auto label = [&](const Node& n) { return host.empty() ? n.name : host + ":" + n.name; };
  int width = 6, from = 4;
  for (const Node& n : nodes) {
    width = std::max(width, static_cast<int>(label(n).size()));
    from = std::max(from, static_cast<int>(OneLine(n.address).size()));
  }
  std::printf("%-*s %-30s %-*s %s\n", width, "node", "caller", from, "from", "minutes left");
  for (const Node& n : nodes) {
    const std::string caller = OneLine(utf8 ? Cp437ToUtf8(n.caller) : n.caller);
    const std::string address = n.address.empty() ? "-" : OneLine(n.address);
    std::printf("%-*s %-30s %-*s %d\n", width, label(n).c_str(), caller.c_str(), from, address.c_str(),
                n.minutes_left);
  }
}

}  // namespace

bool ReadInfo(std::string_view m, NodeInfo& info) {
  if (m.size() < kInfoFixed || m[0] != kInfo) return false;
  const size_t address = static_cast<uint8_t>(m[5]);
  if (m.size() < kInfoFixed + address) return false;
  info = NodeInfo{Get16(m.data() + 1), std::string(m.substr(kInfoFixed + address)), Get16(m.data() + 3),
                  std::string(m.substr(kInfoFixed, address))};
  return true;
}

bool ReadScreen(std::string_view m, TextScreen& screen, uint32_t& beeps) {
  if (m.size() != kScreenMessage || m[0] != kScreen) return false;
  const char* p = m.data() + 1;
  for (int row = 1; row <= TextScreen::kRows; ++row)
    for (int col = 1; col <= TextScreen::kCols; ++col, p += 2)
      screen.Put(row, col, static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]));
  screen.SetCursor(static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]));
  screen.cursor_visible = p[2] != 0;
  beeps = 0;
  for (int i = 0; i < 4; ++i) beeps |= static_cast<uint32_t>(static_cast<uint8_t>(p[3 + i])) << (8 * i);
  return true;
}

int RunViewer(int argc, char** argv) {
  const std::string dir = RunDirectory();
  // "a:3", as the list names a node: this machine's own name may go before it.
  std::string word = argc == 1 ? argv[0] : "";
  if (const size_t colon = word.rfind(':'); colon != std::string::npos) {
    const std::string machine = word.substr(0, colon);
    if (machine != HostName() && IsNodeName(word.substr(colon + 1))) {
      Say("node " + OneLine(word) + " is not on this machine (" + HostName() + "): attach to it on " + machine);
      return 1;
    }
    word = word.substr(colon + 1);
  }
  if (argc > 1 || (argc == 1 && !IsNodeName(word))) {
    Say("usage: tarnwick --attach [NODE] (a node number from 0 to " + std::to_string(kLargestNode) +
        ", or NODE-PID for one of two doors of a node, either after this machine's name and a colon)");
    return 2;
  }
  // The same rule the door keeps: where another may write, a node's socket
  // may be anyone's.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    Say("no node is running in " + dir);
    return 1;
  }
  if (std::string fault = RunDirectoryFault(dir); !fault.empty()) {
    Say("not looking for nodes: " + fault);
    return 1;
  }
  std::vector<Node> nodes;
  if (argc == 1) {
    const std::string name = NodeName(word);
    const int node = NodeNumber(name.substr(0, name.find('-')));
    if (name.find('-') != std::string::npos) return Attach(Node{node, "", 0, "", SocketPath(dir, name), name});
    // Doors of two hosts may share a node number; each has a socket of its own.
    int refused = 0;
    nodes = RunningNodes(dir, name, &refused);
    if (nodes.empty() && refused > 0) return 1;  // its reason is said; no second knock
    // The list names the node's own socket by the bare number: that name takes it.
    for (const Node& n : nodes)
      if (n.name == name) return Attach(n);
    if (nodes.size() > 1) {
      Say("node " + name + " is served by " + std::to_string(nodes.size()) + " doors: tarnwick --attach NAME for one");
      List(nodes);
      return 1;
    }
    if (nodes.empty()) return Attach(Node{node, "", 0, "", SocketPath(dir, name), name});
    return Attach(nodes.front());
  }
  nodes = RunningNodes(dir);
  if (nodes.empty()) {
    Say("no node is running in " + dir);
    return 1;
  }
  if (nodes.size() == 1) return Attach(nodes.front());
  List(nodes);
  return 0;
}

}  // namespace kestrel::share
