// The rlogin start-up, field by field, and the caller's name drawn from it.
#include "node/rlogin.h"

#include <array>
#include <cctype>

namespace tarnwick::node {
namespace {

struct Field {
  const char* name;
  size_t width;
  std::string RloginStartup::*into;
};
constexpr std::array<Field, 3> kFields = {{
    {"client user", kClientUserField, &RloginStartup::client_user},
    {"server user", kServerUserField, &RloginStartup::server_user},
    {"terminal type", kTerminalField, &RloginStartup::terminal},
}};

constexpr size_t kSpeedDigits = 9;

StartupParse Malformed(std::string problem) {
  StartupParse p;
  p.state = StartupState::kMalformed;
  p.problem = std::move(problem);
  return p;
}

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Terminal types that take no escape sequences; every other name does.
constexpr std::string_view kPlainTerminals[] = {"", "dumb", "tty", "ascii", "plain", "none", "unknown", "glass"};

}  // namespace

StartupParse ParseRloginStartup(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes[0] != '\0') return Malformed("it does not begin with NUL");
  StartupParse p;
  size_t at = 1;
  for (const Field& f : kFields) {
    const size_t end = bytes.find('\0', at);
    const size_t have = (end == std::string_view::npos ? bytes.size() : end) - at;
    if (have > f.width) return Malformed(std::string("the ") + f.name + " is longer than " + std::to_string(f.width) + " bytes");
    if (end == std::string_view::npos) return {};
    p.fields.*f.into = std::string(bytes.substr(at, have));
    at = end + 1;
  }
  // "terminal/speed": the speed is what follows the last slash.
  std::string& terminal = p.fields.terminal;
  if (const size_t slash = terminal.rfind('/'); slash != std::string::npos) {
    p.fields.speed = terminal.substr(slash + 1);
    terminal.resize(slash);
    if (p.fields.speed.empty() || p.fields.speed.size() > kSpeedDigits || !AllDigits(p.fields.speed))
      return Malformed("the terminal speed is not a number");
  }
  if (SplitBoardTag(p.fields.server_user).name.empty()) return Malformed("the server user names no caller");
  p.state = StartupState::kComplete;
  p.used = at;
  return p;
}

std::string CleanText(std::string_view text, size_t width) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b != 127) out += c;
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (out.size() > width) {
    out.resize(width);
    out.erase(out.find_last_not_of(' ') + 1);
  }
  return out;
}

CallerName SplitBoardTag(std::string_view server_user) {
  const std::string clean = CleanText(server_user, kServerUserField);
  if (clean.size() > 1 && clean[0] == '[') {
    if (const size_t close = clean.find(']'); close != std::string::npos)
      return {CleanText(std::string_view(clean).substr(1, close - 1), kTagField),
              CleanText(std::string_view(clean).substr(close + 1), kNameField)};
  }
  return {"", CleanText(clean, kNameField)};
}

bool TerminalIsAnsi(std::string_view terminal) {
  std::string lower;
  for (char c : terminal) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view plain : kPlainTerminals)
    if (lower == plain) return false;
  return true;
}

}  // namespace tarnwick::node
