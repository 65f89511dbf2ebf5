/*
 * Stands between a telnet caller and a door and relays bytes both ways on its own thread. The
 * constructor opens the listeners, so the ports are known before Run, which accepts the caller,
 * starts the door on a pty and then starts Relay. From then on Relay does the reading and writing
 * on the links. The test shares only `stop_`, the door's process object and the mutex-guarded text
 * behind Unrelayed with it.
 */
#include "support/emulated_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace kestrel::testing {
namespace {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3;

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The caller's telnet taken apart: commands dropped, IAC IAC one 0xFF, CR NUL a CR.
class TelnetIn {
 public:
  // State lasts between calls, so a command split over two reads is still removed. The bytes 255
  // 253 1 65 give "A", and 255 255 gives a single 255.
  std::string Take(std::string_view raw) {
    std::string data;
    for (char ch : raw) {
      const unsigned char b = static_cast<unsigned char>(ch);
      switch (state_) {
        case kData:
          if (b == kIac) {
            state_ = kCommand;
          } else if (!(after_cr_ && b == 0)) {
            data += ch;
          }
          after_cr_ = b == '\r';
          break;
        case kCommand:
          if (b == kIac) {
            data += ch;
            state_ = kData;
          } else if (b >= kWill && b <= kDont) {
            // WILL, WONT, DO and DONT (251 to 254) carry one option byte, which must be swallowed
            // too; commands other than SB end here.
            state_ = kOption;
          } else {
            state_ = b == kSb ? kSub : kData;
          }
          break;
        case kOption:
          state_ = kData;
          break;
        case kSub:
          if (b == kIac) state_ = kSubIac;
          break;
        case kSubIac:
          // Only IAC SE ends a subnegotiation. A doubled IAC inside it is data, so parsing goes
          // back to kSub.
          state_ = b == kSe ? kData : kSub;
          break;
      }
    }
    return data;
  }

 private:
  enum State { kData, kCommand, kOption, kSub, kSubIac } state_ = kData;
  bool after_cr_ = false;
};

// What the host does to every byte the door sends: LF becomes CR LF, and 0xFF is
// doubled for the caller's telnet.
std::string Rewritten(std::string_view door_bytes) {
  std::string out;
  out.reserve(door_bytes.size() + door_bytes.size() / 16);
  for (char ch : door_bytes) {
    // Added even when the door sent a CR itself: "A\r\n" goes out as "A\r\r\n".
    if (ch == '\n') out += '\r';
    out += ch;
    if (static_cast<unsigned char>(ch) == kIac) out += ch;
  }
  return out;
}

// Writes what it can of `pending` to `fd`; false once `fd` is gone.
bool Drain(int fd, std::string& pending) {
  while (!pending.empty()) {
    // True from this function means the descriptor still works, not that all was sent; the rest
    // stays in `pending` for the next round. MSG_NOSIGNAL turns a vanished peer into an error
    // instead of SIGPIPE.
    ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The pty master is no socket, so send fails on it and write takes over.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, pending.data(), pending.size());
    if (n > 0) {
      pending.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;
  }
  return true;
}

// One read; "" and `gone` set at the end of the stream (EIO from a pty whose door side closed).
std::string ReadSome(int fd, bool& gone) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  // "" with `gone` untouched means nothing to read just now.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return "";
  gone = true;
  return "";
}

}  // namespace

EmulatedHost::EmulatedHost(Form form) : form_(form) {
  caller_listener_ = LoopbackListener(caller_port_);
  if (form_ == Form::kSocket) door_listener_ = LoopbackListener(door_port_);
}

EmulatedHost::~EmulatedHost() {
  stop_ = true;
  // Joined before the descriptors are closed, since Relay still uses them. Its 100 ms poll limit
  // bounds how long `stop_` can go unseen there.
  if (relay_.joinable()) relay_.join();
  for (int fd : {caller_listener_, door_listener_, caller_, master_, slave_})
    if (fd >= 0) ::close(fd);
}

bool EmulatedHost::Run(DoorProcess::Options options) {
  if (!ok()) return false;
  pollfd p{caller_listener_, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return false;
  caller_ = ::accept4(caller_listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (caller_ < 0) return false;
  // Offers echo, suppress-go-ahead and binary, and asks for binary from the caller. Replies are
  // not examined; TelnetIn drops them.
  const unsigned char hello[] = {kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kWill, kBinary, kIac, kDo, kBinary};
  if (::send(caller_, hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) return false;
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return false;
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  options.fds.insert(options.fds.end(), {{0, slave_}, {1, slave_}, {2, slave_}});
  options.controlling_tty = 0;
  options.own_session = true;
  if (!door_.Start(options)) return false;
  // Only the door holds the terminal now: its end shows as the master's end.
  ::close(slave_);
  slave_ = -1;
  NonBlocking(caller_);
  NonBlocking(master_);
  // Started last, when the descriptors Relay uses are set.
  relay_ = std::thread([this] { Relay(); });
  return true;
}

std::string EmulatedHost::Unrelayed() {
  std::lock_guard<std::mutex> hold(unrelayed_lock_);
  return unrelayed_;
}

void EmulatedHost::Relay() {
  TelnetIn telnet;
  std::string to_door, to_caller;
  // In kStdio form the pty master is itself the door's link; in kSocket form there is none until
  // the door connects.
  int door_link = form_ == Form::kStdio ? master_ : -1;
  bool caller_gone = false, door_done = false, hung_up = false;
  while (!stop_ && !door_done) {
    std::vector<pollfd> fds;
    auto add = [&fds](int fd, short events) {
      fds.push_back({fd, events, 0});
      return fds.size() - 1;
    };
    // poll skips an entry whose descriptor is -1 and leaves its revents 0, so the indexes hold for
    // absent links. POLLOUT is asked for only with bytes waiting, or poll would return at once
    // each round.
    const size_t caller_at = add(caller_gone ? -1 : caller_, static_cast<short>(POLLIN | (to_caller.empty() ? 0 : POLLOUT)));
    const size_t master_at = add(master_, POLLIN);
    const size_t link_at = door_link >= 0 && door_link != master_
                               ? add(door_link, static_cast<short>(POLLIN | (to_door.empty() ? 0 : POLLOUT)))
                               : add(-1, 0);
    const size_t listen_at = form_ == Form::kSocket && door_link < 0 ? add(door_listener_, POLLIN) : add(-1, 0);
    if (door_link == master_ && !to_door.empty()) fds[master_at].events |= POLLOUT;
    if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;

    if (fds[listen_at].revents & POLLIN) {
      door_link = ::accept4(door_listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (fds[caller_at].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::string raw = ReadSome(caller_, caller_gone);
      to_door += telnet.Take(raw);
      if (caller_gone && !hung_up) {
        // Keeps SIGHUP to one.
        hung_up = true;
        door_.Signal(SIGHUP);  // the host's word for a caller who hung up
      }
    }
    if (fds[master_at].revents & (POLLIN | POLLHUP | POLLERR)) {
      bool pty_gone = false;
      std::string bytes = ReadSome(master_, pty_gone);
      // In kSocket form pty output is stored, not forwarded, and once the door has connected it is
      // that connection's end which finishes the loop.
      if (form_ == Form::kStdio) {
        to_caller += Rewritten(bytes);
        door_done = pty_gone;
      } else {
        std::lock_guard<std::mutex> hold(unrelayed_lock_);
        unrelayed_ += bytes;
      }
      if (pty_gone && form_ == Form::kSocket && door_link < 0) door_done = true;  // it never connected
    }
    if (door_link >= 0 && door_link != master_ && (fds[link_at].revents & (POLLIN | POLLHUP | POLLERR))) {
      bool link_gone = false;
      to_caller += Rewritten(ReadSome(door_link, link_gone));
      door_done = link_gone;
    }
    // Keys for a door that no longer takes them are dropped, but the loop goes on until reading
    // shows the end, so its last output still reaches the caller.
    if (door_link >= 0 && !Drain(door_link, to_door)) to_door.clear();
    if (!caller_gone && !Drain(caller_, to_caller)) caller_gone = true;
  }
  if (!caller_gone) {
    to_caller += std::string("\r\n") + kBackAtTheHost + "\r\n";
    NonBlocking(caller_);
    // At most 100 rounds of up to 100 ms, so a caller who does not read holds this for about 10
    // seconds.
    for (int tries = 0; tries < 100 && !to_caller.empty() && Drain(caller_, to_caller); ++tries) {
      pollfd p{caller_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
    ::shutdown(caller_, SHUT_WR);
  }
  // Only the accepted connection is closed here; `master_` belongs to the destructor, and closing
  // it twice could hit a reused number.
  if (door_link >= 0 && door_link != master_) ::close(door_link);
}

}  // namespace kestrel::testing
