#include "platform/system/diagnostics.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/system/clock.h"
#include "platform/system/sysop_console.h"
#include "platform/system/system.h"

namespace kestrel {
namespace {

int g_node = 0;
bool g_stderr_is_link = false;
int g_link_in = -1, g_link_out = -1;  // told by the serial kit
bool g_log_open = false;
std::vector<std::string> g_held;

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool StderrIsCallerLink() {
  if (g_stderr_is_link) return true;
  if (SameOpenFile(STDERR_FILENO, g_link_in) || SameOpenFile(STDERR_FILENO, g_link_out)) return true;
  return IsSocket(STDERR_FILENO) && SameOpenFile(STDERR_FILENO, STDIN_FILENO);
}

// Asked at every line: syslog(3) itself never says whether its line arrived.
bool SystemLogReachable() {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, _PATH_LOG, sizeof a.sun_path - 1);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (connected) return true;
  }
  return false;
}

// The system log's stand-in: dated like a log line, appended in one write.
void AppendToFile(const std::string& text) {
  int fd = ::open(kDiagnosticsFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return;
  std::string line = DateText() + " " + TimeText() + " tarnwick[" + std::to_string(::getpid()) + "]: ";
  if (g_node > 0) line += "node " + OneLine(NodeLabel(g_node)) + ": ";
  line += text + "\r\n";
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

void WriteStderr(const std::string& text) {
  // One write, so lines of several doors sharing a log never interleave.
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace

// A cause may quote a path or a host's value: a line end or an escape in it must
// not split the line or reach a terminal raw.
std::string OneLine(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  const size_t n = line.size();
  for (size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x80) {
      out += b < 0x20 || b == 0x7F ? '?' : static_cast<char>(b);
      ++i;
      continue;
    }
    // Whole UTF-8 characters pass; a stray byte (an 8-bit terminal's CSI among
    // them) and the C1 controls written as UTF-8 do not.
    const int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    bool whole = len > 0 && i + static_cast<size_t>(len) <= n;
    char32_t cp = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; whole && k < len; ++k) {
      const auto c = static_cast<unsigned char>(line[i + static_cast<size_t>(k)]);
      whole = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    whole = whole && cp >= 0xA0 && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
            !(cp >= 0xD800 && cp <= 0xDFFF);
    if (whole) {
      out.append(line, i, static_cast<size_t>(len));
      i += static_cast<size_t>(len);
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

namespace {

// A terminal's own device: /dev/tty opened names the controlling terminal, whose
// number only the terminal itself can tell.
dev_t DeviceOf(int fd, const struct stat& st) {
  unsigned int dev = 0;
  if (isatty(fd) && ioctl(fd, TIOCGDEV, &dev) == 0) return static_cast<dev_t>(dev);
  return st.st_rdev;
}

}  // namespace

bool SameOpenFile(int a, int b) {
  if (a < 0 || b < 0) return false;
  if (a == b) return true;
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return DeviceOf(a, sa) == DeviceOf(b, sb);
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// A terminal on standard error that is none of the open link's descriptors.
bool StderrIsTerminalBesideTheLink() {
  return isatty(STDERR_FILENO) && !SameOpenFile(STDERR_FILENO, g_link_in) &&
         !SameOpenFile(STDERR_FILENO, g_link_out);
}

void Tell(const std::string& line, bool at_terminal) {
  const std::string text = OneLine(line);
  if (!g_log_open) {
    openlog("tarnwick", LOG_PID | LOG_NDELAY, LOG_USER);
    g_log_open = true;
  }
  if (!SystemLogReachable())
    AppendToFile(text);
  else if (g_node > 0)
    syslog(LOG_ERR, "node %s: %s", OneLine(NodeLabel(g_node)).c_str(), text.c_str());
  else
    syslog(LOG_ERR, "%s", text.c_str());
  if (StderrIsCallerLink() && !(at_terminal && StderrIsTerminalBesideTheLink())) return;
  const std::string out = "tarnwick: " + text + "\n";
  if (ConsoleHasTerminal() && isatty(STDERR_FILENO))
    g_held.push_back(out);
  else
    WriteStderr(out);
}

}  // namespace

void Diagnose(const std::string& line) { Tell(line, false); }

void DiagnoseAtTerminal(const std::string& line) { Tell(line, true); }

void FlushHeldDiagnostics() {
  std::vector<std::string> held;
  held.swap(g_held);
  for (const std::string& out : held) WriteStderr(out);
}

void SetDiagnosticsNode(int node) { g_node = node; }

void SetStderrIsCallerLink(bool is_link) { g_stderr_is_link = is_link; }

void NoteCallerLinkDescriptors(int in, int out) {
  g_link_in = in;
  g_link_out = out;
}

void NoteStreamsCarryTheLink() {
  if (SameOpenFile(STDERR_FILENO, STDIN_FILENO) || SameOpenFile(STDERR_FILENO, STDOUT_FILENO))
    g_stderr_is_link = true;
}

void ResetDiagnostics() {
  g_node = 0;
  g_stderr_is_link = false;
  g_held.clear();
}

}  // namespace kestrel
