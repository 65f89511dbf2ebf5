/*
 * Carries bytes between a loopback socket and the test, with telnet handled by telnet_ in both
 * directions. Reading goes through ReadOnce, which hands what arrived to Take; that answers the
 * door's requests, appends to data and feeds a receiver if there is one. WaitFor, WaitClosed and
 * RunReceiver repeat this until their condition or deadline. Nothing reads in the background, so
 * requests are answered only while one of them runs.
 */
#include "support/telnet_connection.h"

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

#include "platform/console/ansi.h"
#include "support/door_harness.h"
#include "support/node_server.h"

namespace kestrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  // Clamped at 0 because poll takes a negative timeout as a wait without end.
  return left > 0 ? static_cast<int>(left) : 0;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may accept only part of the bytes, so the rest is tried again; an error other than
    // an interruption drops the remainder.
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

TelnetConnection::~TelnetConnection() {
  if (fd_ >= 0) close(fd_);
}

bool TelnetConnection::Connect(int port, const std::string& from) {
  fd_ = ConnectLoopback(port, from.empty() ? nullptr : from.c_str());
  return fd_ >= 0;
}

void TelnetConnection::Send(std::string_view bytes) { WriteAll(fd_, TelnetCaller::ToDoor(bytes)); }

void TelnetConnection::Take(const char* bytes, size_t n, int receiver) {
  const std::string fresh = telnet_.FromDoor(std::string_view(bytes, n));
  if (!telnet_.replies.empty()) {
    // Replies go out raw: Send would double their 0xFF command bytes and turn them into data.
    WriteAll(fd_, telnet_.replies);
    telnet_.replies.clear();
  }
  data += fresh;
  if (receiver >= 0) WriteAll(receiver, fresh);
}

bool TelnetConnection::ReadOnce(int ms, int receiver) {
  if (fd_ < 0 || closed_) return false;
  pollfd pf{fd_, POLLIN, 0};
  if (poll(&pf, 1, ms) <= 0) return false;
  char buf[65536];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) {
    // An interrupted read leaves the connection open; end of file and other errors both mark it
    // closed.
    if (n < 0 && errno == EINTR) return true;
    closed_ = true;
    return false;
  }
  Take(buf, static_cast<size_t>(n), receiver);
  return true;
}

bool TelnetConnection::WaitFor(std::string_view needle, int ms, size_t from) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Looks before testing closed_, so text that came with the last bytes is still found. The
    // whole of data after `from` is searched again, so a needle split across two reads matches.
    if (data.size() > from && data.find(needle, from) != std::string::npos) return true;
    if (closed_ || MsLeft(end) == 0) return false;
    ReadOnce(MsLeft(end));
  }
}

bool TelnetConnection::WaitClosed(int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!closed_ && MsLeft(end) > 0) ReadOnce(MsLeft(end));
  return closed_;
}

int TelnetConnection::RunReceiver(const std::vector<std::string>& argv, const std::string& dir, int ms) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  pid_t pid = StartReceiver(sv[1], dir, argv);
  // While this copy stayed open, sv[0] would not see end of file when the receiver ends.
  close(sv[1]);
  // Both ways until the receiver closes its end: the door's data in, its answers out.
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  bool receiver_open = true;
  while (receiver_open && MsLeft(end) > 0) {
    pollfd pf[2] = {{sv[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    // A closed connection would report itself ready on every poll and make the loop spin, so only
    // the receiver is watched then.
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
  // The receiver is killed only if its end is still open after the loop; waitpid then collects it
  // either way, leaving no zombie.
  if (receiver_open) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return !receiver_open && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TextScreen ScreenOf(std::string_view bytes) {
  // Drawing starts from a new screen, so bytes that begin mid-session show only what they
  // themselves draw.
  TextScreen screen;
  AnsiInterpreter ansi(screen);
  ansi.Feed(bytes);
  return screen;
}

std::string RowText(const TextScreen& screen, int row) {
  std::string text;
  for (int col = 1; col <= TextScreen::kCols; ++col) text.push_back(static_cast<char>(screen.At(row, col).ch));
  const size_t first = text.find_first_not_of(' ');
  // A blank row has to leave here, as there is no first or last character to cut at. Otherwise
  // text in columns 3 to 7 has first 2 and last 6, a length of 5.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace kestrel::testing
