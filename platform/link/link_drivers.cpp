/*
 * Turns the text of a link value into a LinkChoice, and that into a stack of drivers. Option
 * suffixes come off the end first, then the prefix picks the form. Text that fits no form leaves
 * the kind at kBroken, which still yields a driver, one whose Open fails, so callers get an object
 * either way.
 */
#include "platform/link/link_drivers.h"

#include <cctype>
#include <charconv>
#include <string>

#include "platform/link/link_value.h"
#include "platform/system/diagnostics.h"
#include "platform/system/system.h"

namespace kestrel {
namespace {

bool ParseFd(std::string_view text, int& fd) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // The whole text must be the number: "3x" stops early and "-1" parses but is negative, so both
  // fail. By then fd may already be overwritten.
  return ec == std::errc() && end == text.data() + text.size() && fd >= 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for a negative char, hence the casts.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

void ParseFdForm(std::string_view rest, LinkChoice& choice) {
  size_t colon = rest.find(':');
  int in = -1, out = -1;
  // Without a colon one number serves both ends. "3:4:5" splits at the first colon, and ParseFd
  // then refuses "4:5".
  bool ok = colon == std::string_view::npos
                ? ParseFd(rest, in) && ParseFd(rest, out)
                : ParseFd(rest.substr(0, colon), in) && ParseFd(rest.substr(colon + 1), out);
  if (!ok) return;
  choice.kind = LinkKind::kFd;
  choice.in_fd = in;
  choice.out_fd = out;
}

void ParseTcpForm(std::string_view rest, LinkChoice& choice) {
  // The last colon splits, so "::1:23" gives host "::1" and port "23". The port's digits are
  // checked only when connecting.
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return;
  std::string_view host = rest.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);  // [::1]:23
  choice.kind = LinkKind::kTcp;
  choice.path = std::string(host);
  choice.port = std::string(rest.substr(colon + 1));
}

}  // namespace

LinkChoice ParseLinkChoice(std::string_view value) {
  LinkChoice choice;
  constexpr std::string_view kTelnet = ",telnet", kUtf8 = ",utf8";
  auto take_suffix = [&value](std::string_view suffix) {
    if (value.size() < suffix.size() ||
        !EqualsNoCase(value.substr(value.size() - suffix.size()), suffix))
      return false;
    value.remove_suffix(suffix.size());
    return true;
  };
  // Repeats until a pass takes nothing, so either order works: "stdio,telnet,utf8" loses utf8 in
  // the first pass and telnet in the second. Each option is taken once; a repeated one leaves its
  // comma behind and is refused below.
  for (bool more = true; more;) {
    more = false;
    if (!choice.telnet && take_suffix(kTelnet)) more = choice.telnet = true;
    if (!choice.utf8 && take_suffix(kUtf8)) more = choice.utf8 = true;
  }
  // A suffix left over is no option the door knows: the value names no link,
  // rather than a device whose name ends in the typo.
  if (value.empty() || value.find(',') != std::string_view::npos) return choice;
  if (StartsWith(value, "fd:")) {
    ParseFdForm(value.substr(3), choice);
  } else if (StartsWith(value, "tcp:")) {
    ParseTcpForm(value.substr(4), choice);
  } else if (EqualsNoCase(value, "stdio")) {
    choice.kind = LinkKind::kStdio;
    choice.in_fd = 0;
    choice.out_fd = 1;
  } else {
    choice.kind = LinkKind::kDevice;
    choice.path = std::string(value);
  }
  return choice;
}

std::unique_ptr<LinkDriver> MakeLinkDriver(int com_port, bool fossil_mode) {
  if (fossil_mode) {
    NoteFossilLink();
    return MakeFossilLink();
  }
  const LinkValue chosen = LinkValueFor(com_port);
  const std::string& value = chosen.value;
  LinkChoice choice = ParseLinkChoice(value);
  if (!chosen.note.empty()) Diagnose(chosen.note);
  // Noted here because the open of a kBroken link fails without giving a reason.
  if (choice.kind == LinkKind::kBroken) NoteLinkFailure(WhyNotALinkValue(value));
  std::unique_ptr<LinkDriver> link = MakeDescriptorLink(choice);
  // UTF-8 outermost: the telnet layer frames what the caller's terminal reads.
  if (choice.telnet) link = MakeTelnetLink(std::move(link));
  if (choice.utf8) link = MakeUtf8Link(std::move(link));
  return link;
}

}  // namespace kestrel
