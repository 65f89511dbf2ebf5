#include "platform/link/link_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/link/link_drivers.h"
#include "platform/link/serial_kit.h"
#include "platform/system/diagnostics.h"

namespace kestrel {
namespace {

constexpr size_t kChunk = 16384;
// The caller's bytes held for a driver that is not reading: beyond this the
// link is left unread, so the kernel's flow control holds the caller back.
constexpr size_t kMaxToDriver = 256 * 1024;
// A driver that floods its standard error must not flood the system log.
constexpr int kMaxErrorLines = 200;
constexpr size_t kMaxLineLength = 300;
constexpr int kDrainMs = 1000;
constexpr size_t kTailLines = 8;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void DiagnoseLine(DriverStreams& s, const std::string& line) {
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  // Kept past the diagnostics' cap: a summary comes last, after the progress lines.
  if (s.err_tail.size() == kTailLines) s.err_tail.erase(s.err_tail.begin());
  s.err_tail.push_back(line);
  ++s.err_lines;
  if (s.err_lines < kMaxErrorLines)
    Diagnose("protocol driver: " + line.substr(0, kMaxLineLength));
  else if (s.err_lines == kMaxErrorLines)
    Diagnose("protocol driver: further messages of this run not logged");
}

// Reads what the driver wrote to its standard error; false at its end.
bool ReadErrors(DriverStreams& s) {
  if (s.err_read < 0) return false;
  char buf[4096];
  ssize_t n = ::read(s.err_read, buf, sizeof buf);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) {
    DiagnoseLine(s, s.err_line);
    s.err_line.clear();
    CloseFd(s.err_read);
    return false;
  }
  for (ssize_t i = 0; i < n; ++i) {
    char c = buf[i];
    // A progress report rewrites its line with CR: each counts as a line.
    if (c == '\n' || c == '\r') {
      DiagnoseLine(s, s.err_line);
      s.err_line.clear();
    } else if (s.err_line.size() < kMaxLineLength) {
      s.err_line.push_back(c);
    }
  }
  return true;
}

// The caller's bytes into the buffer for the driver.
void FromCaller(DriverStreams& s, LinkDriver& link) {
  uint8_t buf[kChunk];
  while (s.to_driver.size() < kMaxToDriver) {
    int n = link.ReceiveRaw(buf, static_cast<int>(sizeof buf));
    if (n <= 0) return;  // nothing more now, or the caller gone (the carrier test sees it)
    s.to_driver.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
}

void ToDriver(DriverStreams& s) {
  while (!s.to_driver.empty()) {
    ssize_t n = ::send(s.relay, s.to_driver.data(), s.to_driver.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      s.to_driver.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    s.to_driver.clear();  // the driver closed its input: nobody wants the rest
    return;
  }
}

// The driver's bytes to the caller; false when nothing more came now.
bool FromDriver(DriverStreams& s, LinkDriver* link) {
  char buf[kChunk];
  ssize_t n = ::recv(s.relay, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) {
    if (link) link->SendRaw(std::string_view(buf, static_cast<size_t>(n)));
    return true;
  }
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
    s.relay_eof = true;
  return n < 0 && errno == EINTR;
}

}  // namespace

bool OpenDriverStreams(DriverStreams& s) {
  s = DriverStreams{};
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  s.err_read = pipe_fds[0];
  s.err = pipe_fds[1];
  SetNonBlocking(s.err_read);
  LinkDriver* link = OpenLinkDriver();
  if (link && link->Transforms()) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      CloseFd(s.err_read);
      CloseFd(s.err);
      return false;
    }
    s.relay = pair[0];
    s.in = s.out = pair[1];
    SetNonBlocking(s.relay);
  } else {
    s.in = LinkInFd();
    s.out = LinkOutFd();
  }
  return true;
}

void CloseDriverEnds(DriverStreams& s) {
  CloseFd(s.err);
  if (s.relay >= 0) {
    CloseFd(s.in);  // the socket pair's far end; the link's own stay the kit's
    s.out = -1;
  }
}

void ServeDriver(DriverStreams& s, int wake_fd, int ms) {
  LinkDriver* link = s.relay >= 0 ? OpenLinkDriver() : nullptr;
  int link_fd = link ? link->WaitFd() : -1;
  pollfd fds[4];
  nfds_t n = 0;
  auto watch = [&](int fd, short events) {
    if (fd < 0 || events == 0) return -1;
    fds[n] = {fd, events, 0};
    return static_cast<int>(n++);
  };
  watch(wake_fd, POLLIN);
  int err_at = watch(s.err_read, POLLIN);
  int relay_at = -1;
  if (s.relay >= 0) {
    short relay_events = static_cast<short>((s.relay_eof ? 0 : POLLIN) | (s.to_driver.empty() ? 0 : POLLOUT));
    relay_at = watch(s.relay, relay_events);
    if (s.to_driver.size() < kMaxToDriver) watch(link_fd, POLLIN | POLLRDHUP);
  }
  if (::poll(fds, n, ms) < 0) return;

  if (err_at >= 0 && fds[err_at].revents) ReadErrors(s);
  if (!link) return;
  // Also without an event: the telnet layer may hold bytes it already decoded.
  FromCaller(s, *link);
  ToDriver(s);
  if (relay_at >= 0 && (fds[relay_at].revents & (POLLIN | POLLHUP | POLLERR))) {
    for (int i = 0; i < 16 && FromDriver(s, link); ++i) {
    }
  }
}

void FinishDriverStreams(DriverStreams& s, bool caller_gone) {
  if (s.relay >= 0) {
    LinkDriver* link = caller_gone ? nullptr : OpenLinkDriver();
    // Its last bytes ("OO", a final ACK) are already in the socket; a child it
    // left running may hold the far end, so this is bounded.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
    while (!s.relay_eof && std::chrono::steady_clock::now() < end && FromDriver(s, link)) {
    }
    CloseFd(s.relay);
  }
  // What is in the pipe now; a child the driver left running may hold its far
  // end open, so the door does not wait for the end of it.
  for (;;) {
    pollfd pf{s.err_read, POLLIN, 0};
    if (s.err_read < 0 || ::poll(&pf, 1, 0) <= 0 || !ReadErrors(s)) break;
  }
  DiagnoseLine(s, s.err_line);
  s.err_line.clear();
  CloseFd(s.err_read);
  CloseFd(s.err);
  s.to_driver.clear();
}

}  // namespace kestrel
