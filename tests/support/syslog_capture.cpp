/*
 * Receives log datagrams on a Unix socket and builds, for a child process, a mount namespace whose
 * /dev leads to that socket. The socket is bound first; the child then enters the namespace before
 * its exec, and messages queue until Read drains them. The real /dev is bound aside before a tmpfs
 * covers it, since its nodes must remain reachable to be bound back in.
 */
#include "support/syslog_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace kestrel::testing {

SyslogCapture::SyslogCapture(const std::string& dir) : path_(dir + "/log.sock") {
  sockaddr_un addr{};
  // The path and its terminating zero must fit the fixed sun_path array; a longer one leaves fd_
  // at -1, so ok() is false.
  if (path_.size() >= sizeof addr.sun_path) return;
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

SyslogCapture::~SyslogCapture() {
  if (fd_ >= 0) close(fd_);
  unlink(path_.c_str());
}

std::vector<std::string> SyslogCapture::Read(int ms) {
  std::vector<std::string> messages;
  pollfd pf{fd_, POLLIN, 0};
  // The wait starts anew after each message, so ms limits the silence and not the total time. A
  // datagram longer than the buffer is cut to 4096 bytes.
  while (fd_ >= 0 && poll(&pf, 1, ms) == 1) {
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    messages.emplace_back(buf, static_cast<size_t>(n));
  }
  return messages;
}

// Root, and a private mount namespace can be made here (a container may refuse it).
bool CanCaptureSyslog() {
  static const bool can = [] {
    if (geteuid() != 0) return false;
    // Tried in a child, since unshare would move the calling process itself; the static keeps the
    // answer for later calls.
    pid_t pid = fork();
    if (pid == 0)
      _exit(unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return can;
}

namespace {

bool BindOnto(const std::string& from, const std::string& to, bool directory) {
  if (directory) {
    mkdir(to.c_str(), 0755);
  } else {
    // A bind mount needs an existing target, so an empty file is made for the node to cover.
    int fd = open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
  }
  return mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

}  // namespace

bool EnterPrivateSyslog(const std::string& socket_path, const std::string& scratch, const std::string& serial_port) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Without this, mounts made below could propagate back to the host where its root is mounted
  // shared.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  mkdir(scratch.c_str(), 0700);
  if (mount("/dev", scratch.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
  if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0) return false;
  for (const char* node : {"null", "zero", "full", "random", "urandom", "tty", "ptmx"})
    if (!BindOnto(scratch + "/" + node, std::string("/dev/") + node, false)) return false;
  for (const char* dir : {"pts", "shm"})
    if (!BindOnto(scratch + "/" + dir, std::string("/dev/") + dir, true)) return false;
  const std::string pts = "/dev/pts/";
  // The port must lie under /dev/pts/: /dev/pts/7 is reached as pts/7 below scratch and bound onto
  // /dev/ttyS0.
  if (!serial_port.empty() &&
      (serial_port.rfind(pts, 0) != 0 || !BindOnto(scratch + "/pts/" + serial_port.substr(pts.size()), "/dev/ttyS0", false)))
    return false;
  symlink("/proc/self/fd", "/dev/fd");
  symlink("/proc/self/fd/0", "/dev/stdin");
  symlink("/proc/self/fd/1", "/dev/stdout");
  symlink("/proc/self/fd/2", "/dev/stderr");
  // Only after the last bind from scratch; the nodes already bound into the new /dev are mounts of
  // their own and stay.
  umount2(scratch.c_str(), MNT_DETACH);
  return symlink(socket_path.c_str(), "/dev/log") == 0;
}

}  // namespace kestrel::testing
