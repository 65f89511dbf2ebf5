#include "dropfiles/pcboard_layout.h"

#include <limits>

#include "dropfiles/helpers.h"
#include "platform/system/errors.h"

namespace kestrel::pcb {
namespace {

// Days before each month, index 1 to 12; no leap day is counted by month.
constexpr int kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

uint8_t ByteAt(const std::string& rec, int offset) {
  return static_cast<uint8_t>(rec[static_cast<size_t>(offset)]);
}

void PutLittleEndian(std::string& rec, Field f, uint64_t bits) {
  for (int i = 0; i < f.size; ++i)
    rec[static_cast<size_t>(f.offset + i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// Characters `start` (from 1) to start + count - 1 of `text`, as far as it goes.
std::string_view Mid(std::string_view text, size_t start, size_t count) {
  if (start - 1 >= text.size()) return {};
  return text.substr(start - 1, count);
}

// Two-digit years as PC software of the files' time read them: 00-49 are
// 2000-2049, 50-99 are 1950-1999. Every day number of that window fits the
// 16-bit fields the host keeps them in.
int32_t YearOf(int yy) { return yy < 50 ? 2000 + yy : 1900 + yy; }

}  // namespace

std::string FitRecord(std::string_view bytes, int length, std::span<const Field> fields) {
  size_t have = bytes.size();
  std::string rec(bytes.substr(0, static_cast<size_t>(length)));
  rec.resize(static_cast<size_t>(length), '\0');
  for (const Field& f : fields) {
    if (!f.text) continue;
    for (int i = f.offset; i < f.offset + f.size && i < length; ++i)
      if (static_cast<size_t>(i) >= have) rec[static_cast<size_t>(i)] = ' ';
  }
  return rec;
}

std::string GetText(const std::string& rec, Field f) {
  return rec.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
}

int16_t GetInt16(const std::string& rec, Field f) {
  uint16_t bits = static_cast<uint16_t>(ByteAt(rec, f.offset) | (ByteAt(rec, f.offset + 1) << 8));
  return static_cast<int16_t>(bits);
}

int32_t GetInt32(const std::string& rec, Field f) {
  uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | ByteAt(rec, f.offset + i);
  return static_cast<int32_t>(bits);
}

int GetByte(const std::string& rec, Field f) { return ByteAt(rec, f.offset); }

void PutText(std::string& rec, Field f, std::string_view text) {
  std::string field(text.substr(0, static_cast<size_t>(f.size)));
  field.resize(static_cast<size_t>(f.size), ' ');
  rec.replace(static_cast<size_t>(f.offset), field.size(), field);
}

void PutInt16(std::string& rec, Field f, int64_t value) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
    RaiseError(kOverflow);
  PutLittleEndian(rec, f, static_cast<uint64_t>(value));
}

void PutLow16(std::string& rec, Field f, int64_t value) {
  PutLittleEndian(rec, f, static_cast<uint64_t>(value) & 0xFFFF);
}

void PutInt32(std::string& rec, Field f, int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    RaiseError(kOverflow);
  PutLittleEndian(rec, f, static_cast<uint64_t>(value));
}

void PutByte(std::string& rec, Field f, int64_t value) {
  if (value < 0 || value > 255) RaiseError(kIllegalFunctionCall);
  PutLittleEndian(rec, f, static_cast<uint64_t>(value));
}

int16_t FlagValue(std::string_view text) { return text == "-1" ? -1 : 0; }

std::string FlagText(int64_t value) {
  return PrintNumber(value);
}

std::string NulsToBlanks(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\0') c = ' ';
  return out;
}

std::string DateFromYymmdd(std::string_view field) {
  std::string date = Trim(field);
  // A blank date stays blank, so it goes back as blanks and not as dashes.
  if (date.empty()) return "";
  std::string out(Mid(date, 3, 2));
  out += '-';
  out += Mid(date, 5, 2);
  out += '-';
  out += Mid(date, 1, 2);
  return out;
}

std::string YymmddFromDate(std::string_view date) {
  std::string out(Mid(date, 7, 2));
  out += Mid(date, 1, 2);
  out += Mid(date, 4, 2);
  return out;
}

int32_t DayNumber(std::string_view yymmdd) {
  // Blanks or zeros are how the host writes "no date": day 0, as it always was.
  if (Trim(yymmdd).find_first_not_of('0') == std::string::npos) return 0;
  int32_t year = YearOf(ToInt16(Mid(yymmdd, 1, 2)));
  int month = ToInt16(Mid(yymmdd, 3, 2));
  int32_t day = ToInt16(Mid(yymmdd, 5, 2));
  // A month the table does not have counts no days before it, as month 0 does.
  int before = (month >= 1 && month <= 12) ? kDaysBefore[month] : 0;
  return 36525 * (year - 1900) / 100 + day + before;
}

}  // namespace kestrel::pcb
