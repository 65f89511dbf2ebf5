/*
 * Keeps the program's arguments as one joined string, raw and upper-cased, and looks up facts
 * about the machine and its users. SetProgramArguments fills both strings and the tail accessors
 * read them, so it has to run first; until then the tail is empty. The word tests and the option
 * removal share one splitter, ForEachWord, and one comparison that ignores case. The look-ups of
 * environment, host, kernel and password file keep nothing between calls and report failure as an
 * empty or zero result.
 */
#include "platform/system/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace kestrel {
namespace {

std::string g_raw_tail;
// Set together with g_raw_tail; the upper-casing works byte for byte, so an offset in one string
// is the same place in the other.
std::string g_tail;

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The leading decimal number of `text` from `pos` on, 0 when there is none.
int LeadingInt(const std::string& text, size_t& pos) {
  // No digit is taken once the value has reached 100000, so the result stays at or below 999999
  // and cannot overflow; digits beyond that stay unread at `pos`.
  int value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value < 100000)
    value = value * 10 + (text[pos++] - '0');
  return value;
}

bool IsSeparator(char c) { return c == ' ' || c == 19; }

// Only `word` is folded: `upper` must already be in capitals, or nothing with letters matches.
bool EqualsUpper(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// Calls `each(word, start)` for every word of `tail`.
template <typename Each>
void ForEachWord(std::string_view tail, Each each) {
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && IsSeparator(tail[i])) ++i;
    size_t start = i;
    while (i < tail.size() && !IsSeparator(tail[i])) ++i;
    // Separators at the end of the tail leave an empty run here, which is not a word.
    if (i > start) each(tail.substr(start, i - start), start);
  }
}

}  // namespace

bool IsOptionWord(std::string_view word) {
  if (EqualsUpper(word, "LOCAL") || EqualsUpper(word, "/FD") || EqualsUpper(word, "%IRQ%") ||
      EqualsUpper(word, "/%IRQ%"))
    return true;
  // A lone "/" is no option, and one non-digit rules the word out: "/12" passes, "/1a" does not.
  if (word.size() < 2 || word[0] != '/') return false;
  for (char c : word.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string> TailWords(std::string_view tail) {
  std::vector<std::string> words;
  ForEachWord(tail, [&](std::string_view word, size_t) { words.emplace_back(word); });
  return words;
}

bool TailHasOption(std::string_view tail, std::string_view option) {
  bool found = false;
  ForEachWord(tail, [&](std::string_view word, size_t) { found = found || EqualsUpper(word, option); });
  return found;
}

std::string CommandWordsTail() {
  std::string out = g_raw_tail;
  // Taken out from the end, so the earlier words keep their places.
  std::vector<std::pair<size_t, size_t>> options;
  bool first = true;
  ForEachWord(g_raw_tail, [&](std::string_view word, size_t start) {
    // LOCAL as the first word stands where the configuration file would, so the
    // words after it keep their places (LOCAL 2 FILE is protocol 2 and FILE).
    const bool holds_config_place = first && EqualsUpper(word, "LOCAL");
    first = false;
    if (IsOptionWord(word) && !holds_config_place) options.push_back({start, word.size()});
  });
  // Only the words go, not the blanks round them: "local 2 /FD FILE" records (8, 3) and becomes
  // "local 2  FILE" with two blanks.
  for (auto it = options.rbegin(); it != options.rend(); ++it) out.erase(it->first, it->second);
  return out;
}

void SetProgramArguments(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;  // an empty word adds no blank
    if (!tail.empty()) tail += ' ';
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

int KeepInheritedClaim() {
  const char* value = std::getenv("KESTREL_CLAIM_FD");
  // Copied before unsetenv, which may invalidate the pointer getenv gave.
  const std::string text = value ? value : "";
  unsetenv("KESTREL_CLAIM_FD");
  // At most four characters, all digits, so stoi below can neither throw nor overflow.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int fd = std::stoi(text);
  // A directory can be no link, console or file of the door's: taking it harms nothing.
  struct stat st {};
  if (fd <= 2 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 ? fd : -1;
}

std::string GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

std::string HostName() {
  char name[256] = {};
  // One byte less than the buffer is offered, so a name cut short still ends in a zero.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string NodeLabel(int node) {
  const std::string host = HostName();
  return host.empty() ? std::to_string(node) : host + ":" + std::to_string(node);
}

void OsVersion(int& major, int& minor) {
  major = 0;
  minor = 0;
  utsname u{};
  if (uname(&u) != 0) return;
  std::string release = u.release;
  size_t pos = 0;
  major = LeadingInt(release, pos);
  // For a release "5.15.0", `pos` stands on the first dot after 5 is read, and 15 follows; without
  // a dot the minor version stays 0.
  if (pos < release.size() && release[pos] == '.') {
    ++pos;
    minor = LeadingInt(release, pos);
  }
}

PasswordEntry PasswordEntryOf(unsigned uid) {
  PasswordEntry entry;
  FILE* f = std::fopen("/etc/passwd", "re");
  if (f == nullptr) return entry;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // name:password:uid:gid:gecos:home:shell
    std::vector<std::string_view> fields;
    // The fields are views into `line`, which the next fgets overwrites, so the name and home are
    // copied out on a match.
    std::string_view rest(line, std::strcspn(line, "\r\n"));
    for (size_t at; (at = rest.find(':')) != std::string_view::npos; rest.remove_prefix(at + 1))
      fields.push_back(rest.substr(0, at));
    fields.push_back(rest);
    // The field count is tested before any field is indexed; the user number is compared as text,
    // and the first matching line wins.
    if (fields.size() < 7 || fields[2] != std::to_string(uid)) continue;
    entry.name = std::string(fields[0]);
    entry.home = std::string(fields[5]);
    break;
  }
  std::fclose(f);
  return entry;
}

}  // namespace kestrel
