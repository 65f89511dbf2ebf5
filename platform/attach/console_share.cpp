#include "platform/attach/console_share.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/attach/share_protocol.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/link/caller_presence.h"
#include "platform/system/clock.h"
#include "platform/system/diagnostics.h"
#include "platform/system/process.h"
#include "platform/system/system.h"

namespace kestrel::share {
namespace {

// Connections that have not yet said whether they attach or list; more than
// this and the oldest is let go, so a stuck client cannot pile descriptors up.
constexpr size_t kMaxPending = 4;
constexpr int kShellSliceMs = 250;  // how late a hang-up may be seen during the shell

struct SharingState {
  int listen_fd = -1;
  int epoll_fd = -1;
  int watch = -1;  // its place in the idle wait
  bool readable = true;  // the wait saw a socket ready: a peer, a viewer's message
  int viewer = -1;
  std::vector<int> pending;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  int node = 0;
  NodeInfo (*describe)() = nullptr;
  std::string last_sent;  // the screen message the viewer has, or is drawing
  uint64_t sent_changes = 0;  // the screen's change count and beeps at that message
  int sent_beeps = -1;
  bool in_flight = false;  // sent and not yet drawn
  std::deque<std::string> keys;
};
SharingState sharing;

std::string SystemError() { return std::strerror(errno); }

void Watch(int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  epoll_ctl(sharing.epoll_fd, EPOLL_CTL_ADD, fd, &ev);
}

void Forget(int& fd) {
  if (fd < 0) return;
  epoll_ctl(sharing.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  fd = -1;
}

// One whole message or nothing: a full socket is a missed update, never a wait.
bool SendMessage(int fd, std::string_view message) {
  ssize_t n = ::send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(message.size());
}

void Put16(std::string& m, int v) {
  m.push_back(static_cast<char>(v & 0xFF));
  m.push_back(static_cast<char>((v >> 8) & 0xFF));
}

std::string InfoMessage() {
  NodeInfo info = sharing.describe != nullptr ? sharing.describe() : NodeInfo{};
  std::string m(1, kInfo);
  Put16(m, sharing.node);
  Put16(m, info.minutes_left);
  const std::string address = info.address.substr(0, 255);
  m.push_back(static_cast<char>(address.size()));
  m += address;
  m += info.caller;
  return m;
}

std::string ScreenMessage() {
  const TextScreen& screen = console::Screen();
  std::string m;
  m.reserve(kScreenMessage);
  m.push_back(kScreen);
  for (int row = 1; row <= TextScreen::kRows; ++row)
    for (int col = 1; col <= TextScreen::kCols; ++col) {
      Cell c = screen.At(row, col);
      m.push_back(static_cast<char>(c.ch));
      m.push_back(static_cast<char>(c.attr));
    }
  m.push_back(static_cast<char>(screen.cursor_row));
  m.push_back(static_cast<char>(screen.cursor_col));
  m.push_back(screen.cursor_visible ? 1 : 0);
  uint32_t beeps = static_cast<uint32_t>(screen.beeps);
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>((beeps >> (8 * i)) & 0xFF));
  return m;
}

void Refuse(int& fd, const std::string& why, const std::string& diagnosis) {
  SendMessage(fd, std::string(1, kRefused) + why);
  Forget(fd);
  Diagnose(diagnosis);
}

// Beyond the socket's mode: a process that may pass file modes
// (CAP_DAC_OVERRIDE) is still not the door's user.
bool PeerAllowed(int fd, ucred& peer) {
  socklen_t len = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return false;
  return peer.uid == geteuid() || peer.uid == 0;
}

void AcceptAll() {
  for (;;) {
    int fd = accept4(sharing.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    if (!PeerAllowed(fd, peer)) {
      Refuse(fd, "only the door's own user or root may attach",
             "console viewer refused: uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) +
                 ") is neither the door's user nor root");
      continue;
    }
    Watch(fd);
    if (sharing.pending.size() >= kMaxPending) {
      Forget(sharing.pending.front());
      sharing.pending.erase(sharing.pending.begin());
    }
    sharing.pending.push_back(fd);
  }
}

void DropViewer() {
  Forget(sharing.viewer);
  sharing.last_sent.clear();
  sharing.in_flight = false;
  sharing.keys.clear();
}

void Attach(int& fd) {
  if (sharing.viewer >= 0) {
    Refuse(fd, "another sysop is attached to node " + std::to_string(sharing.node),
           "console viewer refused: another is attached");
    return;
  }
  if (!SendMessage(fd, InfoMessage())) {
    Forget(fd);
    return;
  }
  sharing.viewer = fd;
  fd = -1;
  sharing.last_sent.clear();
  sharing.in_flight = false;
}

// A pending connection says what it is for in its first message.
bool ServicePending(int& fd) {
  char buf[16];
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (n >= 2 && buf[0] == kHello && buf[1] == kAttach) {
    Attach(fd);
  } else if (n >= 2 && buf[0] == kHello && buf[1] == kList) {
    SendMessage(fd, InfoMessage());
    Forget(fd);
  } else {
    Forget(fd);  // gone, or not one of ours
  }
  return true;
}

bool ValidKey(std::string_view key) {
  return key.size() == 1 || (key.size() == 2 && key[0] == '\0');
}

// Takes what the viewer sent; false when it has gone.
bool ReadViewer() {
  char buf[kLargestMessage];
  for (;;) {
    ssize_t n = ::recv(sharing.viewer, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    std::string_view m(buf, static_cast<size_t>(n));
    if (m[0] == kDrawn) {
      sharing.in_flight = false;
    } else if (m[0] == kKey && ValidKey(m.substr(1))) {
      sharing.keys.emplace_back(m.substr(1));
    }
  }
}

void SendScreen() {
  if (sharing.viewer < 0 || sharing.in_flight) return;
  const TextScreen& screen = console::Screen();
  if (!sharing.last_sent.empty() && screen.changes == sharing.sent_changes &&
      screen.beeps == sharing.sent_beeps)
    return;
  std::string m = ScreenMessage();
  sharing.sent_changes = screen.changes;
  sharing.sent_beeps = screen.beeps;
  if (m == sharing.last_sent) return;
  if (!SendMessage(sharing.viewer, m)) {
    // A socket that takes nothing although nothing is in flight has no one
    // reading it at all; a full one is tried again in a later pass.
    if (errno != EAGAIN && errno != EWOULDBLOCK) DropViewer();
    return;
  }
  sharing.last_sent = std::move(m);
  sharing.in_flight = true;
}

bool PrepareDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);  // whatever the umask
  } else if (errno != EEXIST) {
    Diagnose("console sharing off: cannot create the run directory " + dir + ": " + SystemError());
    return false;
  }
  std::string fault = RunDirectoryFault(dir);
  if (!fault.empty()) Diagnose("console sharing off: " + fault);
  return fault.empty();
}

bool AddressOf(const std::string& path, sockaddr_un& a) {
  a = sockaddr_un{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

enum class OldSocket { kCleared, kLive, kStays };

// A socket left by a door that died is replaced; one a live door answers on is
// not taken from it. Nothing found there is ever followed.
OldSocket ClearOldSocket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? OldSocket::kCleared : OldSocket::kStays;
  if (S_ISDIR(st.st_mode)) return OldSocket::kStays;
  if (S_ISSOCK(st.st_mode)) {
    sockaddr_un a;
    int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool live = probe >= 0 && AddressOf(path, a) &&
                (::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EAGAIN);
    if (probe >= 0) ::close(probe);
    if (live) return OldSocket::kLive;
  }
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? OldSocket::kCleared : OldSocket::kStays;
}

void CloseAtEnd() { Close(); }

}  // namespace

std::string RunDirectory() {
  std::string dir = GetEnv("KESTREL_RUN_DIR");
  if (!dir.empty()) return dir;
  std::string xdg = GetEnv("XDG_RUNTIME_DIR");
  if (!xdg.empty()) return xdg + "/tarnwick";
  if (geteuid() == 0) return "/run/tarnwick";
  return "/tmp/tarnwick-" + std::to_string(geteuid());
}

std::string RunDirectoryFault(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return "run directory " + dir + ": " + SystemError();
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    return "run directory " + dir + " is not a directory (a symbolic link is not used)";
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return "run directory " + dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user or root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "run directory " + dir + " may be written by others (mode " + mode + ")";
  }
  return "";
}

std::string SocketPath(const std::string& dir, const std::string& name) { return dir + "/node" + name + ".sock"; }

std::string SocketPath(const std::string& dir, int node) { return SocketPath(dir, std::to_string(node)); }

void Listen(int node, NodeInfo (*describe)()) {
  if (sharing.listen_fd >= 0) return;
  std::string dir = RunDirectory();
  if (!PrepareDirectory(dir)) return;
  std::string path = SocketPath(dir, node);
  OldSocket old = ClearOldSocket(path);
  if (old == OldSocket::kLive) {
    // Two hosts' doors on one node number: the node's name stays with the first.
    path = SocketPath(dir, std::to_string(node) + "-" + std::to_string(::getpid()));
    old = ClearOldSocket(path);
  }
  sockaddr_un a;
  if (!AddressOf(path, a)) {
    Diagnose("console sharing off: socket path too long: " + path);
    return;
  }
  if (old != OldSocket::kCleared) {
    Diagnose("console sharing off: cannot replace " + path +
             (old == OldSocket::kLive ? ": another door is serving it" : ": " + SystemError()));
    return;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Diagnose("console sharing off: socket: " + SystemError());
    return;
  }
  // Created 0600 from the start: there is no moment in which another may connect.
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::umask(old_mask);
  struct stat st {};
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0 || ::lstat(path.c_str(), &st) != 0) {
    Diagnose("console sharing off: cannot listen on " + path + ": " + SystemError());
    if (bound == 0) ::unlink(path.c_str());
    ::close(fd);
    return;
  }
  sharing.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (sharing.epoll_fd < 0) {
    ::unlink(path.c_str());
    ::close(fd);
    return;
  }
  sharing.listen_fd = fd;
  sharing.path = path;
  sharing.dev = st.st_dev;
  sharing.ino = st.st_ino;
  sharing.node = node;
  sharing.describe = describe;
  Watch(fd);
  AtEndProcess(CloseAtEnd);
  sharing.watch = AddIdleWatch(
      {sharing.epoll_fd, POLLIN, [](short revents) { sharing.readable = sharing.readable || revents != 0; }, 0});
}

bool Listening() { return sharing.listen_fd >= 0; }
bool ViewerAttached() { return sharing.viewer >= 0; }

void Service() {
  if (sharing.listen_fd < 0) return;
  // The sockets are asked only after the wait saw one ready, not at every pass
  // (their epoll set is level-triggered, so nothing waiting is passed over).
  if (sharing.readable) {
    sharing.readable = false;
    AcceptAll();
    for (size_t i = 0; i < sharing.pending.size();) {
      if (ServicePending(sharing.pending[i]) && sharing.pending[i] < 0)
        sharing.pending.erase(sharing.pending.begin() + static_cast<long>(i));
      else
        ++i;
    }
    if (sharing.viewer >= 0 && !ReadViewer()) DropViewer();
  }
  SendScreen();
}

std::string TakeKey() {
  // Only the keys: accepting and sending wait for the end of the pass, so the
  // caller's echo never queues behind the viewer's work.
  if (sharing.viewer >= 0 && !ReadViewer()) DropViewer();
  if (sharing.keys.empty()) return "";
  std::string k = std::move(sharing.keys.front());
  sharing.keys.pop_front();
  return k;
}

bool RunShellAtViewer() {
  if (sharing.viewer < 0) return false;
  char cwd[4096];
  std::string where = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  if (!SendMessage(sharing.viewer, std::string(1, kShell) + where)) return false;
  // The door waits for the sysop's shell as it does at a local console; only
  // the viewer's going or the host's hang-up ends the wait early.
  for (;;) {
    pollfd p{sharing.viewer, POLLIN, 0};
    ::poll(&p, 1, kShellSliceMs);
    if (HangupNoted()) return true;
    if (p.revents == 0) continue;
    char buf[kLargestMessage];
    ssize_t n = ::recv(sharing.viewer, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      DropViewer();
      return true;
    }
    if (buf[0] == kDrawn) sharing.in_flight = false;
    if (buf[0] == kShellDone) {
      sharing.last_sent.clear();  // the viewer's terminal was the shell's: all again
      return true;
    }
  }
}

void Close() {
  for (int& fd : sharing.pending) Forget(fd);
  sharing.pending.clear();
  if (sharing.viewer >= 0) DropViewer();
  if (sharing.listen_fd >= 0) {
    Forget(sharing.listen_fd);
    // Only our own socket: another door may have taken the name since.
    struct stat st {};
    if (::lstat(sharing.path.c_str(), &st) == 0 && st.st_dev == sharing.dev && st.st_ino == sharing.ino)
      ::unlink(sharing.path.c_str());
  }
  if (sharing.epoll_fd >= 0) {
    ::close(sharing.epoll_fd);
    if (sharing.watch >= 0) RemoveIdleWatch(sharing.watch);
  }
  sharing = SharingState{};
}

void Reset() { Close(); }

namespace {

// The console, below this room, learns from here how its headless screen is shared.
[[maybe_unused]] const bool sharing_told = [] {
  console::ShareHeadlessScreen(&Service, &Reset);
  TakeHeadlessKeysFrom(&TakeKey);
  return true;
}();

}  // namespace

}  // namespace kestrel::share
