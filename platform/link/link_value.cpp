#include "platform/link/link_value.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/link/link_drivers.h"
#include "platform/link/serial_kit.h"
#include "platform/system/diagnostics.h"
#include "platform/system/system.h"

namespace kestrel {
namespace {

std::map<int, LinkValue> g_drop_file_links;
std::string g_value;
std::string g_origin;
std::string g_failure;
std::string g_default_device;  // the value last chosen was the port's default device

// The suffixes a link value may carry after its link.
constexpr std::string_view kSuffixes[] = {"telnet", "utf8"};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool KnownSuffix(std::string_view s) {
  for (std::string_view k : kSuffixes)
    if (EqualsNoCase(s, k)) return true;
  return false;
}

// A host that hands no descriptor gives the caller on the standard streams; a
// regular file or /dev/null there is no caller at all.
bool StandardInputCanCarryACaller() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0) return false;
  return S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) || isatty(STDIN_FILENO);
}

LinkValue FromDropFile(const LinkValue& named) {
  if (!named.streams_if_fit)
    return {named.value, "from " + named.origin + " (" + named.value + ")", "", false};
  if (!StandardInputCanCarryACaller())
    return {"fd:-1", "from " + named.origin + " (-1: no handle, and standard input is no terminal, socket or pipe)",
            "", false};
  std::string note = named.origin + " names no handle (-1): the caller link is the door's standard streams";
  // A host that hands its caller as a port number, not a handle, runs the door
  // on a terminal of its own that no caller reads.
  if (isatty(STDIN_FILENO))
    note += "; a host that passes a port as an argument wants KESTREL_COM1=tcp:127.0.0.1:PORT";
  return {"stdio", "from " + named.origin + " (-1: no handle, so the standard streams)", note, false};
}

// The first suffix of `value` that is no known option, or "" when there is none.
std::string UnknownSuffix(std::string_view value) {
  for (size_t at = value.find(','); at != std::string_view::npos;) {
    size_t next = value.find(',', at + 1);
    std::string_view suffix = value.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    if (!KnownSuffix(suffix)) return std::string(suffix);
    at = next;
  }
  return "";
}

}  // namespace

void SetDropFileStandardStreams(int com_port, const std::string& origin) {
  g_drop_file_links[com_port] = {"stdio", origin, "", true};
}

std::string LinkOrigin() { return g_origin; }

std::string TerminalBesideTheLink() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (!isatty(fd) || SameOpenFile(fd, LinkInFd()) || SameOpenFile(fd, LinkOutFd())) continue;
    const char* name = ttyname(fd);
    return name != nullptr ? name : "descriptor " + std::to_string(fd);
  }
  return "";
}

void SetDropFileLink(int com_port, const std::string& value, const std::string& origin) {
  g_drop_file_links[com_port] = {value, origin, "", false};
}

namespace {

// The value for `com_port` and whether it is the port's default device, noting nothing.
LinkValue ChooseLinkValue(int com_port, bool& is_default) {
  const std::string name = "KESTREL_COM" + std::to_string(com_port);
  std::string env = GetEnv(name);
  auto from_file = g_drop_file_links.find(com_port);
  is_default = false;
  if (!env.empty()) return {env, name + "=" + env, "", false};
  if (from_file != g_drop_file_links.end()) return FromDropFile(from_file->second);
  is_default = true;
  std::string device = "/dev/ttyS" + std::to_string(com_port - 1);
  return {device, name + " is not set, so " + device, "", false};
}

}  // namespace

LinkValue LinkValueFor(int com_port) {
  bool is_default = false;
  LinkValue chosen = ChooseLinkValue(com_port, is_default);
  g_default_device = is_default ? chosen.value : "";
  g_value = chosen.value;
  g_origin = chosen.origin;
  g_failure.clear();
  return chosen;
}

std::string DefaultDeviceNotice(int com_port) {
  if (g_default_device.empty()) return "";
  const std::string name = "KESTREL_COM" + std::to_string(com_port);
  return "the caller link is " + g_default_device + ", the default for COM" + std::to_string(com_port) + " (" +
         name + " is not set): waiting for a caller there; " + name +
         " names another (a device path, fd:K, stdio or tcp:HOST:PORT)";
}

void NoteFossilLink() {
  g_default_device.clear();
  g_value.clear();
  g_origin = "/FD (the standard streams)";
  g_failure.clear();
}

void NoteLinkFailure(const std::string& why) { g_failure = why; }

std::string WhyNotALinkValue(std::string_view value) {
  std::string_view link = value.substr(0, value.find(','));
  if (std::string unknown = UnknownSuffix(value); !unknown.empty())
    return "unknown link option '" + unknown + "': ,telnet and ,utf8 are known";
  if (link.empty()) return "names no link";
  if (EqualsNoCase(link.substr(0, std::min<size_t>(3, link.size())), "fd:")) {
    std::string_view number = link.substr(3);
    // Hosts write -1 when they have no connection to hand on.
    const bool negative = !number.empty() && number[0] == '-';
    std::string text = negative ? "descriptor " : "\"";
    text.append(number.data(), number.size());
    text.append(negative ? " is not an open descriptor (the host handed on no connection)"
                         : "\" names no descriptor (fd:K, or fd:IN:OUT for a pipe pair)");
    return text;
  }
  if (EqualsNoCase(link.substr(0, std::min<size_t>(4, link.size())), "tcp:"))
    return "a TCP link is written tcp:HOST:PORT";
  return "not a link value (a device path, fd:K, stdio or tcp:HOST:PORT)";
}

std::string LinkOpenFailure() {
  // A typo in a suffix is told as one, with the value it was found in.
  if (std::string unknown = UnknownSuffix(g_value); !unknown.empty() && !g_failure.empty())
    return "unknown link option '" + unknown + "' in " + g_origin + ": ,telnet and ,utf8 are known";
  std::string origin = g_origin.empty() ? "the caller link" : "the caller link " + g_origin;
  std::string line = origin + ": " + (g_failure.empty() ? "cannot be opened" : g_failure);
  // A host that hands its caller over the standard streams, set up without saying so.
  const std::string stray = TerminalBesideTheLink();
  if (!stray.empty() && g_origin.find("stdio") == std::string::npos &&
      g_origin.find("standard streams") == std::string::npos)
    line += "; the standard streams are a terminal (" + stray +
            "): set KESTREL_COM1=stdio if that terminal is the caller's, or name the caller's link in "
            "KESTREL_COM1 if it is the host's own console";
  return line;
}

bool StderrWouldBeLink(int com_port, bool fossil_mode) {
  if (fossil_mode) return SameOpenFile(STDERR_FILENO, 0) || SameOpenFile(STDERR_FILENO, 1);
  bool is_default = false;
  LinkChoice choice = ParseLinkChoice(ChooseLinkValue(com_port, is_default).value);  // only asked, not opened
  return SameOpenFile(STDERR_FILENO, choice.in_fd) || SameOpenFile(STDERR_FILENO, choice.out_fd);
}

void ResetLinkValues() {
  g_drop_file_links.clear();
  g_value.clear();
  g_origin.clear();
  g_failure.clear();
  g_default_device.clear();
}

}  // namespace kestrel
