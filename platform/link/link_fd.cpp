// The descriptor links: a terminal device, an inherited descriptor, the standard
// streams and a TCP connection. They differ only in how the descriptors are got
// and given back (the kind's row in kKinds); sending, receiving and the carrier
// test are the same poll/read/write code for all of them.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/link/caller_presence.h"
#include "platform/link/link_drivers.h"
#include "platform/link/link_value.h"
#include "platform/system/clock.h"
#include "platform/system/diagnostics.h"
#include "platform/system/sysop_console.h"
#include "platform/system/system.h"

namespace kestrel {
namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr int kCarrierTestMs = 1000;
// At most this much to a terminal or pipe per write, so a write after POLLOUT does not block.
constexpr size_t kPipeChunk = 4096;

struct SavedModes {
  int fd;
  termios modes;  // as found, given back at the close
  termios raw;    // as the link runs, applied again by the idle re-open
};

class DescriptorLink;

bool DescriptorIsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFL) != -1; }

// The descriptors open when the process started, sorted; unknown until noted.
struct InheritedState {
  bool noted = false;
  std::vector<int> fds;
};

InheritedState& Inherited() {
  static InheritedState state;
  return state;
}

// Only what the host handed over can be its caller: a descriptor the door opened
// itself (its signal pipe, a file it reads) must never become the link.
bool HandedOverByHost(int fd) {
  const InheritedState& s = Inherited();
  return !s.noted || std::binary_search(s.fds.begin(), s.fds.end(), fd);
}

bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// How one kind of link gets its descriptors and hands them back.
struct KindOps {
  bool (*acquire)(DescriptorLink& link);
  bool serial_modes;   // RTS/CTS and XON/XOFF on, as the port's handshake
  bool close_fds;      // the descriptors are ours to close at each close
};

class DescriptorLink : public LinkDriver {
 public:
  DescriptorLink(LinkChoice choice, const KindOps& ops, bool fossil)
      : spec_(std::move(choice)), ops_(ops), fossil_(fossil) {}
  ~DescriptorLink() override {
    if (open_) Close();
    if (tcp_fd_ >= 0) ::close(tcp_fd_);
  }

  bool Open() override {
    if (open_) Close();
    inert_ = false;
    in_ = out_ = -1;
    if (!ops_.acquire(*this)) {
      in_ = out_ = -1;
      return false;
    }
    SetTerminalModes();
    open_ = true;
    // Only ever set: start-up may already know standard error is the link by another way.
    if (!inert_ && (SameFile(STDERR_FILENO, in_) || SameFile(STDERR_FILENO, out_))) SetStderrIsCallerLink(true);
    return true;
  }

  // Nothing is closed and no mode changes unless something else changed it:
  // a close would hand a terminal back to its cooked modes for a moment.
  bool Reapply() override {
    if (!open_) return false;
    if (inert_) return true;
    if (!DescriptorIsOpen(in_) || !DescriptorIsOpen(out_)) return false;
    for (const SavedModes& s : saved_) {
      termios now{};
      if (tcgetattr(s.fd, &now) != 0) return false;
      if (!SameModes(now, s.raw) && tcsetattr(s.fd, TCSANOW, &s.raw) != 0) return false;
    }
    return Carrier();
  }

  void Close() override {
    if (!open_) return;
    open_ = false;
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      termios back = it->modes;
      // Our own close of the port must not hang the caller up.
      if (ops_.serial_modes) back.c_cflag &= ~HUPCL;
      tcsetattr(it->fd, TCSANOW, &back);
    }
    saved_.clear();
    if (ops_.close_fds) {
      if (in_ >= 0) ::close(in_);
      if (out_ >= 0 && out_ != in_) ::close(out_);
    }
    in_ = out_ = -1;
  }

  bool Send(std::string_view bytes) override {
    if (inert_) return true;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      // A socket is written without waiting, whatever its flags (the host's copy
      // shares them); a terminal or pipe is written once it has room.
      if (!is_socket_ && !WaitForRoom()) return false;
      size_t chunk = is_socket_ ? left : std::min(left, kPipeChunk);
      ssize_t n = is_socket_ ? ::send(out_, p, chunk, MSG_NOSIGNAL | MSG_DONTWAIT)
                             : ::write(out_, p, chunk);
      if (n > 0) {
        p += n;
        left -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        if (HangupNoted()) return false;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitForRoom()) return false;
        continue;
      }
      return Lost();
    }
    return true;
  }

  int Receive(uint8_t* buf, int max) override {
    if (inert_ || max <= 0) return 0;
    if (ThePresence().PeerGone()) return -1;
    if (is_socket_) {
      ssize_t n = ::recv(in_, buf, static_cast<size_t>(max), MSG_DONTWAIT);
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
      return Gone();  // the peer closed
    }
    pollfd pf{in_, POLLIN, 0};
    if (::poll(&pf, 1, 0) <= 0) return 0;
    if (pf.revents & POLLNVAL) return Gone();
    if (pf.revents & POLLIN) {
      ssize_t n = ::read(in_, buf, static_cast<size_t>(max));
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
      return Gone();  // end of file, or EIO from a terminal whose far side closed
    }
    if (pf.revents & (POLLHUP | POLLERR)) return Gone();
    return 0;
  }

  bool Carrier() override {
    if (inert_) return true;
    if (ThePresence().PeerGone() || in_ < 0) return false;
    if (modem_lines_) {
      int lines = 0;
      if (ioctl(in_, TIOCMGET, &lines) == 0) return (lines & TIOCM_CAR) != 0;
    }
    pollfd pf[2] = {{in_, POLLRDHUP, 0}, {out_, 0, 0}};
    int count = out_ != in_ ? 2 : 1;
    if (::poll(pf, static_cast<nfds_t>(count), 0) > 0) {
      for (int i = 0; i < count; ++i)
        if (pf[i].revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) return false;
    }
    return true;
  }

  // A port that ignores its modem lines (CLOCAL) gives no event when the carrier drops.
  bool HangsUp() override { return !(modem_lines_ && local_lines_); }

  int WaitFd() override { return open_ && !inert_ ? in_ : -1; }
  int InFd() override { return open_ && !inert_ ? in_ : -1; }
  int OutFd() override { return open_ && !inert_ ? out_ : -1; }
  uint16_t FossilStatus() override { return fossil_ && !inert_ ? kFossilSignature : 0; }

  // For the kinds' acquire functions.
  const LinkChoice& choice() const { return spec_; }
  bool fossil() const { return fossil_; }
  void SetEnds(int in, int out) {
    in_ = in;
    out_ = out;
  }
  void MakeInert() { inert_ = true; }
  int& tcp_fd() { return tcp_fd_; }

 private:
  // The far side's end is the presence's to keep: the kit's open forgets it.
  int Gone() {
    ThePresence().NotePeerGone();
    return -1;
  }
  bool Lost() {
    ThePresence().NotePeerGone();
    return false;
  }

  void SaveAndSet(int fd) {
    if (fd < 0 || !isatty(fd)) return;
    for (const SavedModes& s : saved_) {
      struct stat a {}, b {};
      if (fstat(s.fd, &a) == 0 && fstat(fd, &b) == 0 && a.st_rdev == b.st_rdev) return;
    }
    termios found{};
    if (tcgetattr(fd, &found) != 0) return;
    termios raw = found;
    // Raw, no echo, no line editing; speed and line format stay as found.
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CREAD;
    if (ops_.serial_modes) {
      raw.c_iflag |= IXON | IXOFF;
      raw.c_cflag |= CRTSCTS;
      raw.c_cflag &= ~HUPCL;
    }
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    tcgetattr(fd, &raw);  // as the terminal took it, for the re-open's comparison
    saved_.push_back({fd, found, raw});
  }

  void SetTerminalModes() {
    modem_lines_ = false;
    local_lines_ = false;
    is_socket_ = false;
    if (inert_) return;
    struct stat a {}, b {};
    // Both ends must be sockets for the socket calls (a host may pass a socket and a pipe).
    is_socket_ = fstat(out_, &a) == 0 && S_ISSOCK(a.st_mode) && fstat(in_, &b) == 0 &&
                 S_ISSOCK(b.st_mode);
    SaveAndSet(in_);
    SaveAndSet(out_);
    int lines = 0;
    modem_lines_ = isatty(in_) && ioctl(in_, TIOCMGET, &lines) == 0;
    termios t{};
    local_lines_ = modem_lines_ && tcgetattr(in_, &t) == 0 && (t.c_cflag & CLOCAL) != 0;
  }

  // Waits until the output has room, watching the far side's hang-up and the
  // host's signal; false when the caller is gone meanwhile.
  // The caller wait limit ends the wait too: a caller who stopped reading must
  // not hold the node.
  bool WaitForRoom() {
    const int64_t deadline = SendDeadlineMs();
    for (;;) {
      pollfd pf[3];
      nfds_t n = 0;
      pf[n++] = {out_, POLLOUT, 0};
      if (in_ != out_) pf[n++] = {in_, POLLRDHUP, 0};
      else pf[0].events |= POLLRDHUP;
      if (HangupSignalFd() >= 0) pf[n++] = {HangupSignalFd(), POLLIN, 0};
      int timeout = HangsUp() ? -1 : kCarrierTestMs;
      bool last_wait = false;
      if (deadline >= 0) {
        int64_t left = deadline - TheClock().MonotonicMs();
        if (left <= 0) {
          NoteSendTimedOut();
          return false;
        }
        if (timeout < 0 || left <= timeout) {
          timeout = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
          last_wait = true;
        }
      }
      int r = ::poll(pf, n, timeout);
      if (HangupNoted()) return false;
      if (r == 0 && last_wait) {
        NoteSendTimedOut();
        return false;
      }
      if (r < 0 && errno != EINTR) return Lost();
      if (!Carrier()) return false;
      bool room = false;
      for (nfds_t i = 0; i < n; ++i) {
        if (pf[i].fd == HangupSignalFd()) continue;
        if (pf[i].revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) return Lost();
        if (pf[i].fd == out_ && (pf[i].revents & POLLOUT)) room = true;
      }
      if (room) return true;
    }
  }

  LinkChoice spec_;
  KindOps ops_;
  bool fossil_;
  bool open_ = false;
  bool inert_ = false;   // a FOSSIL that did not answer: nothing goes anywhere
  bool modem_lines_ = false;
  bool local_lines_ = false;  // CLOCAL: the port does not hang up on a lost carrier
  bool is_socket_ = false;
  int in_ = -1, out_ = -1;
  int tcp_fd_ = -1;      // the connection outlives a close and open of the link
  std::vector<SavedModes> saved_;
};

bool AcquireDevice(DescriptorLink& link) {
  // Non-blocking only for the open itself, so a port without carrier cannot hold it.
  int fd = ::open(link.choice().path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    NoteLinkFailure("cannot open " + link.choice().path + ": " + std::strerror(errno));
    return false;
  }
  if (!isatty(fd)) {
    ::close(fd);
    NoteLinkFailure(link.choice().path + " is not a terminal device");
    return false;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  link.SetEnds(fd, fd);
  return true;
}

bool AcquireInherited(DescriptorLink& link) {
  int in = link.choice().in_fd, out = link.choice().out_fd;
  for (int fd : {in, out})
    if (!DescriptorIsOpen(fd) || !HandedOverByHost(fd)) {
      NoteLinkFailure("descriptor " + std::to_string(fd) +
                      " was not open when the door started (the host handed the door no such descriptor)");
      return false;
    }
  link.SetEnds(in, out);
  return true;
}

// The standard streams as a FOSSIL answer only when they are a caller's, not the
// sysop's own terminal that the console draws on.
bool StreamsAreConsole() { return ConsoleDrawsOn(0) || ConsoleDrawsOn(1); }

bool AcquireFossil(DescriptorLink& link) {
  if (DescriptorIsOpen(0) && DescriptorIsOpen(1) && !StreamsAreConsole())
    link.SetEnds(0, 1);
  else
    link.MakeInert();
  return true;
}

// A door server is on the host's own loopback: a numeric address or localhost
// names it. No name lookup, so the static door needs no resolver libraries.
struct TcpAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

bool NumericPort(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long n = std::stoul(text);
  if (n == 0 || n > 65535) return false;
  port = static_cast<uint16_t>(n);
  return true;
}

std::vector<TcpAddress> AddressesOf(const std::string& host, uint16_t port) {
  std::vector<std::string> numeric = {host};
  std::string lower = host;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost") numeric = {"127.0.0.1", "::1"};
  std::vector<TcpAddress> found;
  for (const std::string& text : numeric) {
    TcpAddress a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.addr);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      a.len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      a.len = sizeof(sockaddr_in6);
    } else {
      continue;
    }
    found.push_back(a);
  }
  return found;
}

int ConnectTcp(const std::string& host, const std::string& port_text) {
  uint16_t port = 0;
  if (!NumericPort(port_text, port)) {
    NoteLinkFailure("cannot connect to " + host + " port " + port_text + ": the port must be a number from 1 to 65535");
    return -1;
  }
  const std::vector<TcpAddress> addresses = AddressesOf(host, port);
  if (addresses.empty()) {
    NoteLinkFailure("cannot connect to " + host + " port " + port_text +
                    ": the host must be a numeric address or localhost (no name is looked up)");
    return -1;
  }
  int failure = EADDRNOTAVAIL;  // no address to try
  int fd = -1;
  for (const TcpAddress& a : addresses) {
    if (fd >= 0) break;
    fd = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      failure = errno;
      continue;
    }
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len);
    failure = r != 0 ? errno : 0;
    if (r != 0 && errno == EINPROGRESS) {
      pollfd pf{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      bool answered = ::poll(&pf, 1, kConnectTimeoutMs) == 1;
      r = (answered && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
      failure = answered ? err : ETIMEDOUT;
    }
    if (r != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    NoteLinkFailure("cannot connect to " + host + " port " + port_text + ": " + std::strerror(failure));
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // keys echo at once
  return fd;
}

bool AcquireTcp(DescriptorLink& link) {
  // Connected once: a close and open of the link must not end the caller's session.
  int& fd = link.tcp_fd();
  if (fd < 0) fd = ConnectTcp(link.choice().path, link.choice().port);
  if (fd < 0) return false;
  link.SetEnds(fd, fd);
  return true;
}

bool AcquireNothing(DescriptorLink&) { return false; }

struct KindRow {
  LinkKind kind;
  KindOps ops;
};

constexpr KindRow kKinds[] = {
    {LinkKind::kDevice, {AcquireDevice, true, true}},
    {LinkKind::kFd, {AcquireInherited, false, false}},
    {LinkKind::kStdio, {AcquireInherited, false, false}},
    {LinkKind::kTcp, {AcquireTcp, false, false}},
    {LinkKind::kBroken, {AcquireNothing, false, false}},
};

}  // namespace

void NoteInheritedDescriptors() {
  InheritedState& s = Inherited();
  s.fds.clear();
  const int claim = KeepInheritedClaim();  // a node's number, never a link
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      long fd = std::strtol(e->d_name, &end, 10);
      if (end != e->d_name && *end == '\0' && fd != own && fd != claim) s.fds.push_back(static_cast<int>(fd));
    }
    closedir(d);
  } else {
    for (int fd = 0; fd < 1024; ++fd)
      if (fd != claim && DescriptorIsOpen(fd)) s.fds.push_back(fd);
  }
  std::sort(s.fds.begin(), s.fds.end());
  s.noted = true;
}

std::unique_ptr<LinkDriver> MakeDescriptorLink(const LinkChoice& choice) {
  for (const KindRow& row : kKinds)
    if (row.kind == choice.kind) return std::make_unique<DescriptorLink>(choice, row.ops, false);
  return std::make_unique<DescriptorLink>(choice, KindOps{AcquireNothing, false, false}, false);
}

std::unique_ptr<LinkDriver> MakeFossilLink() {
  LinkChoice choice;
  choice.kind = LinkKind::kStdio;
  return std::make_unique<DescriptorLink>(choice, KindOps{AcquireFossil, false, false}, true);
}

}  // namespace kestrel
