#include "support/telnet_caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "platform/ansi.h"

namespace kestrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3;

int MsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

TelnetCaller::~TelnetCaller() {
  if (fd_ >= 0) close(fd_);
}

bool TelnetCaller::Connect(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void TelnetCaller::Send(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
  }
  WriteAll(fd_, out);
}

void TelnetCaller::Answer(unsigned char verb, unsigned char option) {
  // Only the first request for an option is answered, so no two ends can loop.
  const bool asked_to_do = verb == kDo || verb == kDont;
  bool& replied = replied_[asked_to_do ? 1 : 0][option];
  if (replied) return;
  replied = true;
  bool agree = false;
  if (verb == kWill) agree = option == kBinary || option == kEcho || option == kSga;
  if (verb == kDo) agree = option == kBinary || option == kSga;
  const unsigned char reply = asked_to_do ? (agree ? kWill : kWont) : (agree ? kDo : kDont);
  const char bytes[] = {static_cast<char>(kIac), static_cast<char>(reply), static_cast<char>(option)};
  WriteAll(fd_, std::string_view(bytes, 3));
}

void TelnetCaller::Take(const char* bytes, size_t n, int receiver) {
  std::string fresh;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (state_) {
      case 0:
        if (c == kIac)
          state_ = 1;
        else
          fresh.push_back(static_cast<char>(c));
        break;
      case 1:
        if (c == kIac) {
          fresh.push_back(static_cast<char>(c));
          state_ = 0;
        } else if (c >= kWill) {
          verb_ = c;
          state_ = 2;
        } else {
          state_ = c == kSb ? 3 : 0;
        }
        break;
      case 2:
        Answer(verb_, c);
        state_ = 0;
        break;
      case 3:
        if (c == kIac) state_ = 4;
        break;
      case 4:
        state_ = c == kSe ? 0 : 3;
        break;
    }
  }
  data += fresh;
  if (receiver >= 0) WriteAll(receiver, fresh);
}

bool TelnetCaller::ReadOnce(int ms, int receiver) {
  if (fd_ < 0 || closed_) return false;
  pollfd pf{fd_, POLLIN, 0};
  if (poll(&pf, 1, ms) <= 0) return false;
  char buf[65536];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    closed_ = true;
    return false;
  }
  Take(buf, static_cast<size_t>(n), receiver);
  return true;
}

bool TelnetCaller::WaitFor(std::string_view needle, int ms, size_t from) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (data.size() > from && data.find(needle, from) != std::string::npos) return true;
    if (closed_ || MsLeft(end) == 0) return false;
    ReadOnce(MsLeft(end));
  }
}

bool TelnetCaller::WaitClosed(int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!closed_ && MsLeft(end) > 0) ReadOnce(MsLeft(end));
  return closed_;
}

int TelnetCaller::RunReceiver(const std::vector<std::string>& argv, const std::string& dir, int ms) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int high = fcntl(sv[1], F_DUPFD, 10);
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
  close(sv[1]);
  // Both ways until the receiver closes its end: the door's data in, its answers out.
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  bool receiver_open = true;
  while (receiver_open && MsLeft(end) > 0) {
    pollfd pf[2] = {{sv[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    const nfds_t count = closed_ ? 1 : 2;
    if (poll(pf, count, std::min(MsLeft(end), 200)) < 0 && errno != EINTR) break;
    if (count == 2 && (pf[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadOnce(0, sv[0]);
    if (pf[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      ssize_t n = read(sv[0], buf, sizeof buf);
      if (n > 0)
        Send(std::string_view(buf, static_cast<size_t>(n)));
      else if (n == 0 || errno != EINTR)
        receiver_open = false;
    }
  }
  close(sv[0]);
  int status = 0;
  if (receiver_open) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return !receiver_open && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TextScreen ScreenOf(std::string_view bytes) {
  TextScreen screen;
  AnsiInterpreter ansi(screen);
  ansi.Feed(bytes);
  return screen;
}

std::string RowText(const TextScreen& screen, int row) {
  std::string text;
  for (int col = 1; col <= TextScreen::kCols; ++col) text.push_back(static_cast<char>(screen.At(row, col).ch));
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace kestrel::testing
