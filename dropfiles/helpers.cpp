#include "dropfiles/helpers.h"

#include <charconv>
#include <limits>

#include "dropfiles/caller_record.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/system/clock.h"
#include "platform/system/errors.h"
#include "platform/system/paths.h"
#include "platform/system/replace.h"
#include "platform/system/text_io.h"

namespace kestrel {
namespace {

constexpr int kCheckWaitMs = 4000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number at the start of a text, taken apart exactly: integers of any length
// are kept without going through a double, so 4294967295 keeps every digit.
struct LeadingDecimal {
  bool found = false;
  bool negative = false;
  uint64_t whole = 0;
  bool too_large = false;     // more than 64 bits of whole part
  int fraction = 0;           // -1 below a half, 0 exactly a half, 1 above (when has_fraction)
  bool has_fraction = false;
  std::string_view int_digits, frac_digits;
};

// Skips leading blanks and tabs, takes one optional sign, then digits and an optional fraction,
// and ignores whatever follows: "12 min" gives 12. Exponents are not read, so "1e3" gives 1. The
// digit views point into `text`, which must outlive the result.
LeadingDecimal ParseLeading(std::string_view text) {
  LeadingDecimal d;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  size_t int_start = i;
  while (i < text.size() && IsDigit(text[i])) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. Once `too_large`
    // is set it stays set and `whole` no longer means anything.
    if (d.whole > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      d.too_large = true;
    else
      d.whole = d.whole * 10 + digit;
    ++i;
  }
  d.int_digits = text.substr(int_start, i - int_start);
  if (i < text.size() && text[i] == '.') {
    size_t frac_start = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    d.frac_digits = text.substr(frac_start, i - frac_start);
  }
  d.found = !d.int_digits.empty() || !d.frac_digits.empty();
  if (!d.frac_digits.empty()) {
    d.has_fraction = true;
    char first = d.frac_digits[0];
    if (first < '5') {
      d.fraction = -1;
    } else if (first > '5') {
      d.fraction = 1;
    } else {
      d.fraction = 0;
      // A leading 5 is an exact half only if zeros alone follow: "2.50" is a half, "2.501" is
      // above it.
      for (char c : d.frac_digits.substr(1))
        if (c != '0') d.fraction = 1;
    }
  }
  return d;
}

// Rounds half to even and checks the result against [lo, hi]; error 6 outside.
int64_t RoundedInRange(std::string_view text, int64_t lo, int64_t hi) {
  LeadingDecimal d = ParseLeading(text);
  if (!d.found) return 0;
  uint64_t magnitude = d.whole;
  // An exact half moves up only from an odd whole part: "2.5" gives 2, "3.5" gives 4.
  bool up = d.has_fraction && (d.fraction > 0 || (d.fraction == 0 && (magnitude & 1)));
  if (up) {
    if (magnitude == std::numeric_limits<uint64_t>::max())
      d.too_large = true;
    else
      ++magnitude;
  }
  if (d.too_large) RaiseError(kOverflow);
  if (d.negative) {
    // The lowest value has no positive twin in its type, so one is added before negating and put
    // back as unsigned: -32768 gives a limit of 32768. The return below uses the same detour to
    // reach the 64-bit minimum without overflow.
    if (magnitude > static_cast<uint64_t>(-(lo + 1)) + 1) RaiseError(kOverflow);
    return magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
  }
  if (magnitude > static_cast<uint64_t>(hi)) RaiseError(kOverflow);
  return static_cast<int64_t>(magnitude);
}

}  // namespace

// The whole name counts: cutting it at 79 characters, as a PC's path buffer
// did, would call a drop file deep in a Linux tree missing when it is there.
int FileExists(std::string_view name) {
  if (name.empty()) return 0;
  return CanOpenForReading(name) ? -1 : 0;
}

void CheckDropFile(std::string_view path, int location) {
  // A write-back a kill cut short is made whole before the file is judged.
  FinishCutShortReplacement(path);
  // The reason from the same look that found the file unreadable.
  const std::string why = WhyNotReadable(path);
  if (why.empty()) return;
  console::ClearAll();
  console::Beep();
  console::PutText(19, 20, "Error reading System File!!", 12, 1);
  console::Flush();
  PauseUntilMs(TheClock().MonotonicMs() + kCheckWaitMs, kWakeOnKey,
               [] { return !ReadLocalKey().empty(); });
  RaiseErrorAtBecause(kFileNotFound, location, "cannot read the drop file " + why);
}

// Slot 0 stays unused so that index n is line n. Lines beyond the end of the file remain empty
// strings, just like lines that are blank in it.
std::vector<std::string> ReadDropLines(std::string_view path, int count, bool trim) {
  std::vector<std::string> slots(static_cast<size_t>(count < 0 ? 0 : count) + 1);
  TextReader reader;
  reader.Open(path);
  for (int i = 1; i <= count && !reader.AtEnd(); ++i) {
    std::string line = reader.ReadLine();
    slots[static_cast<size_t>(i)] = trim ? Trim(line) : line;
  }
  reader.Close();
  return slots;
}

int16_t ToInt16(std::string_view text) {
  return static_cast<int16_t>(RoundedInRange(text, std::numeric_limits<int16_t>::min(),
                                             std::numeric_limits<int16_t>::max()));
}

int32_t ToInt32(std::string_view text) {
  return static_cast<int32_t>(RoundedInRange(text, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max()));
}

int64_t ToInt64(std::string_view text) {
  return RoundedInRange(text, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max());
}

bool LeadingNumber(std::string_view text, double& value) {
  LeadingDecimal d = ParseLeading(text);
  if (!d.found) return false;
  // Rebuilt without sign or leading blanks, and with a 0 before a bare fraction, so ".5" is
  // converted as "0.5".
  std::string plain(d.int_digits.empty() ? "0" : d.int_digits);
  if (!d.frac_digits.empty()) {
    plain += '.';
    plain += d.frac_digits;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v,
                                   std::chars_format::fixed);
  (void)end;
  if (ec == std::errc::result_out_of_range) v = std::numeric_limits<double>::max();
  value = d.negative ? -v : v;
  return true;
}

// Reads the first two and last two characters, so the separator does not matter: "13:45" gives
// 825, and "9:05" gives 545 because parsing "9:" stops at the colon. Empty text gives 0.
int16_t MinuteOfDay(std::string_view text) {
  std::string_view hours = text.substr(0, 2);
  std::string_view minutes = text.substr(text.size() < 2 ? 0 : text.size() - 2);
  return static_cast<int16_t>(ToInt16(hours) * 60 + ToInt16(minutes));
}

// Longer text is read from its fourth character: "COM2:" gives 2. A port outside 1 to 15 marks the
// call local and overwrites the connect speed, so callers must store the speed first. A valid port
// leaves `local_mode` as it was.
int16_t PortFromText(std::string_view text) {
  int16_t port = 0;
  if (text.size() < 3) {
    // Some hosts write the bare port number ("1"); any other short text is as
    // unusable as it always was.
    bool number = !text.empty();
    for (char c : text) number = number && IsDigit(c);
    if (!number) RaiseError(kIllegalFunctionCall);
    port = ToInt16(text);
  } else {
    port = ToInt16(text.substr(3));
  }
  if (port < 1 || port > 15) {
    caller.local_mode = 1;
    caller.connect_speed = "LOCAL";
    return 0;
  }
  return port;
}

std::string NumberText(int64_t n) { return std::to_string(n); }

std::string PrintNumber(int64_t n) {
  std::string text = std::to_string(n);
  if (n >= 0) text.insert(0, 1, ' ');
  return text;
}

// Strips blanks only; tabs and other control characters stay.
std::string Trim(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string TrimLeft(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? "" : std::string(text.substr(first));
}

// Changes ASCII letters only, whatever the locale, so accented bytes pass through untouched.
std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace kestrel
