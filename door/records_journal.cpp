// The journal's line: a version, then the row's fields, tab-separated, with
// backslash, tab and the line ends escaped so that one row is always one line.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/records.h"

namespace tarnwick {
namespace {

// Turns a DownloadRow into one line of text and back. JournalLine appends the fields in a fixed
// order, and ParseJournalLine splits at the tabs, undoes the escapes and converts the numbers by
// position. No field is labelled, so the order is the format and both functions must change
// together.
constexpr char kJournalVersion[] = "1";
constexpr int kJournalFields = 16;  // the version, then the row's fields

// The backslash is escaped too, so a real tab and a typed backslash-t stay apart: the tab becomes
// \t, the typed pair \\t.
void Escape(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

bool Unescape(std::string_view field, std::string& out) {
  out.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // A backslash as the last character has nothing to stand for, so the field, and with it the
    // line, is refused.
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

bool ToInt(const std::string& text, int64_t& v) {
  // strtoll would read an empty field as 0 without an error.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  v = n;
  return true;
}

}  // namespace

std::string JournalLine(const DownloadRow& r) {
  std::string line = kJournalVersion;
  auto text = [&](const std::string& v) {
    line += '\t';
    Escape(line, v);
  };
  auto number = [&](int64_t v) {
    line += '\t';
    line += std::to_string(v);
  };
  text(r.key);
  number(r.started);
  number(r.ended);
  text(r.day);
  text(r.board);
  number(r.node);
  text(r.user_name);
  text(r.alias);
  text(r.file_name);
  text(r.file_path);
  number(r.size);
  text(r.protocol);
  number(r.exit_status);
  number(r.hung_up ? 1 : 0);
  number(r.bytes);
  return line;
}

bool ParseJournalLine(std::string_view line, DownloadRow& r) {
  std::vector<std::string> f;
  size_t at = 0;
  for (;;) {
    // Splitting comes before unescaping: Escape leaves no raw tab inside a field, so a tab found
    // here is a separator.
    size_t tab = line.find('\t', at);
    std::string field;
    if (!Unescape(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at), field))
      return false;
    f.push_back(std::move(field));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  // The count is checked first, so that f[1] to f[15] exist for the tests and conversions below.
  if (f.size() != kJournalFields || f[0] != kJournalVersion || f[1].empty()) return false;
  int64_t started, ended, node, size, status, hung_up, bytes;
  if (!ToInt(f[2], started) || !ToInt(f[3], ended) || !ToInt(f[6], node) || !ToInt(f[11], size) ||
      !ToInt(f[13], status) || !ToInt(f[14], hung_up) || !ToInt(f[15], bytes))
    return false;
  // The row is written only from here on, so a refused line leaves it unchanged.
  r.key = f[1];
  r.started = started;
  r.ended = ended;
  r.day = f[4];
  r.board = f[5];
  r.node = static_cast<int>(node);
  r.user_name = f[7];
  r.alias = f[8];
  r.file_name = f[9];
  r.file_path = f[10];
  r.size = size;
  r.protocol = f[12];
  r.exit_status = static_cast<int>(status);
  r.hung_up = hung_up != 0;
  r.bytes = bytes;
  return true;
}

}  // namespace tarnwick
