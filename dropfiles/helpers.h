#pragma once
// What every drop-file reader and writer shares: the file test, the missing-file
// report, line reading and the number and time conversions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// -1 when the file can be opened for reading, 0 otherwise (an empty name, a
// directory or a file the door may not read gives 0). The whole name counts.
int FileExists(std::string_view name);

// Returns when the drop file exists; otherwise shows "Error reading System File!!"
// on the local console, waits 4 seconds (a local key ends the wait) and raises
// error 53 at `location`.
void CheckDropFile(std::string_view path, int location);

// Up to `count` lines into slots 1..count (slot 0 unused; missing lines empty),
// each trimmed of leading and trailing blanks when `trim` is set.
std::vector<std::string> ReadDropLines(std::string_view path, int count, bool trim);

// The number at the start of `text` (leading blanks skipped, optional sign, digits,
// optional fraction) rounded half to even; 0 when there is none. Error 6 beyond
// the target width.
int16_t ToInt16(std::string_view text);
int32_t ToInt32(std::string_view text);
int64_t ToInt64(std::string_view text);
// The same number without a width; false when the text does not start with one.
// A value too large for a double's range saturates.
bool LeadingNumber(std::string_view text, double& value);

// ToInt16 of the first two characters times 60 plus the number in the last two.
int16_t MinuteOfDay(std::string_view text);

// The number after the first three characters (COM2: gives 2). Below 1 or above
// 15: port 0, and the record is made a local call. A text shorter than three
// characters raises error 5 unless it is a bare port number.
int16_t PortFromText(std::string_view text);

// Decimal text, no blanks, "-" before a negative value.
std::string NumberText(int64_t n);
// The print form: one leading blank when 0 or more (" 100", "-5").
std::string PrintNumber(int64_t n);

// Blanks (spaces) trimmed from both ends, and upper-casing.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string UpperCase(std::string_view text);

}  // namespace kestrel
