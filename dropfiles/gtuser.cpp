// GTUSER.BBS: one line of blank-separated words, read and never written back.
// The words are found by counting single blanks from the left, so a line with
// fewer than nine of them leaves a word without its end: error 5.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/line_table.h"
#include "platform/system/errors.h"

namespace kestrel {
namespace {

constexpr int kLocation = 45;
constexpr int kBlankCount = 9;

struct SecurityRange {
  char first, last;
  int base;  // the level is base minus the character code
};

// The first character codes the security level; anything else gives 63.
constexpr SecurityRange kSecurityCodes[] = {
    {'0', '9', 110},  // 62 down to 53
    {'A', 'Z', 117},  // 52 down to 27
    {'a', 'z', 123},  // 26 down to 1
};
constexpr int kOtherSecurity = 63;

int32_t SecurityFromCode(const std::string& line) {
  if (line.empty()) return kOtherSecurity;
  unsigned char c = static_cast<unsigned char>(line[0]);
  for (const SecurityRange& range : kSecurityCodes)
    if (c >= static_cast<unsigned char>(range.first) && c <= static_cast<unsigned char>(range.last))
      return range.base - c;
  return kOtherSecurity;
}

// Position (from 1) of the first blank at or after position `from`; 0 when there is none.
std::size_t BlankFrom(const std::string& line, std::size_t from) {
  if (from < 1 || from > line.size()) return 0;
  std::size_t at = line.find(' ', from - 1);
  return at == std::string::npos ? 0 : at + 1;
}

// The word between the blanks at `left` and `right`, trimmed. A missing right
// blank (0) makes the word's length negative, which is error 5.
std::string Word(const std::string& line, std::size_t left, std::size_t right) {
  if (right <= left) RaiseError(kIllegalFunctionCall);
  return Trim(line.substr(left, right - left - 1));
}

// The two time limits are read whole, so that an "unlimited" one gives way to the
// other; only the minutes left must fit their field.
int16_t TimeLeft(const std::string& first_limit, const std::string& second_limit, int elapsed) {
  int64_t left = std::min(ToInt64(first_limit), ToInt64(second_limit)) - elapsed;
  if (left < INT16_MIN || left > INT16_MAX) RaiseError(kOverflow);
  return static_cast<int16_t>(left);
}

void ReadSpeedWord(const std::string& word) {
  std::size_t comma = word.find(',');
  if (comma == std::string::npos) {
    caller.connect_speed = word;
  } else {
    caller.locked_speed = TrimLeft(word.substr(0, comma));
    std::string after = word.substr(comma + 1);
    after.erase(after.find_last_not_of(' ') + 1);
    caller.connect_speed = after;
  }
  if (word.find("LOCAL") != std::string::npos) {
    caller.connect_speed = "LOCAL";
    caller.local_mode = 1;
  }
}

}  // namespace

void ReadGtuserBbs() {
  caller.drop_file_kind = kGtuserBbs;
  NumberedPoint point(kLocation);
  CheckDropFile(caller.drop_file_path, kLocation);
  const std::string line = ReadDropLines(caller.drop_file_path, 1, true)[1];

  caller.security_level = SecurityFromCode(line);

  // blank[k] is the position of blank k; blank[0] stands before the line. Blank 7
  // is searched from the second character after blank 6, so a blank directly
  // after blank 6 belongs to word 7.
  std::size_t blank[kBlankCount + 1] = {0};
  for (int k = 1; k <= kBlankCount; ++k)
    blank[k] = BlankFrom(line, blank[k - 1] + (k == 7 ? 2 : 1));
  auto word = [&](int k) { return Word(line, blank[k - 1], blank[k]); };

  Word(line, 0, blank[1]);  // the security word: only its first character counts
  caller.first_name = word(2);
  caller.last_name = word(3);
  if (caller.last_name == ";") caller.last_name = " ";  // the host's mark for no last name
  caller.user_name = caller.first_name + " " + caller.last_name;
  word(4);  // not used, but it must end where the next begins
  ReadSpeedWord(word(5));
  if (word(6) == "ANSI") caller.ansi_mode = -1;
  caller.last_call_date = word(7);
  std::string first_limit = word(8);
  std::string second_limit = word(9);

  caller.logon_time = line.substr(line.size() - 5);  // nine blanks make the line long enough
  caller.logon_minute = MinuteOfDay(caller.logon_time);
  int elapsed = MinuteOfDay(HourMinuteText()) - caller.logon_minute;
  if (elapsed < 0) elapsed += 1440;  // logged on before midnight
  caller.time_left_entry = TimeLeft(first_limit, second_limit, elapsed);
  caller.local_display = -1;
}

}  // namespace kestrel
