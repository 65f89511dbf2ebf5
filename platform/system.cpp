#include "platform/system.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace kestrel {
namespace {

std::string g_raw_tail;
std::string g_tail;

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The leading decimal number of `text` from `pos` on, 0 when there is none.
int LeadingInt(const std::string& text, size_t& pos) {
  int value = 0;
  // The bound is tested before each digit is added, so 99999 may still grow to 999999 but the
  // value cannot overflow; further digits stay unread at `pos`.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value < 100000)
    value = value * 10 + (text[pos++] - '0');
  return value;
}

}  // namespace

void SetProgramArguments(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;  // an empty word adds no blank
    if (!tail.empty()) tail += ' ';
    // Argument boundaries are not kept: one holding a blank counts as several words later.
    tail += argv[i];
  }
  SetProgramArguments(tail);
}

void SetProgramArguments(const std::string& tail) {
  g_raw_tail = tail;
  g_tail = UpperAscii(tail);
}

const std::string& CommandTail() { return g_tail; }

const std::string& RawCommandTail() { return g_raw_tail; }

std::string GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

void OsVersion(int& major, int& minor) {
  major = 0;
  minor = 0;
  utsname u{};
  if (uname(&u) != 0) return;
  std::string release = u.release;
  size_t pos = 0;
  major = LeadingInt(release, pos);
  // A release of "12.34.5" gives 12 and 34; without a dot after the first number, minor stays 0.
  if (pos < release.size() && release[pos] == '.') {
    ++pos;
    minor = LeadingInt(release, pos);
  }
}

}  // namespace kestrel
