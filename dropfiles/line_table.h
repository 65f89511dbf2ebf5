#pragma once
// A text drop file described as a table: one row per line, naming how the reader
// takes the line into the caller record and how the writer puts it back. The
// readers and writers of the line formats are a table plus the few steps the
// table cannot say. No state of its own: the rows read and write `caller`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/helpers.h"
#include "platform/system/clock.h"
#include "platform/system/errors.h"
#include "platform/system/replace.h"
#include "platform/system/text_io.h"

namespace kestrel {

struct DropLine {
  int number;                            // the line of the file, from 1
  void (*read)(const std::string& line);
  std::string (*write)();
  bool omit_when_empty = false;          // a last line written only when it holds text
};

// A field read in the width its type gives it: the numbers the door computes with
// are 16 or 32 bits (error 6 beyond), carried counts 64 bits so they come back whole.
template <auto Field>
void ReadField(const std::string& line) {
  using T = std::remove_reference_t<decltype(caller.*Field)>;
  if constexpr (std::is_same_v<T, std::string>)
    caller.*Field = line;
  else if constexpr (std::is_same_v<T, int16_t>)
    caller.*Field = ToInt16(line);
  else if constexpr (std::is_same_v<T, int32_t>)
    caller.*Field = ToInt32(line);
  else
    caller.*Field = ToInt64(line);
}

template <auto Field>
std::string WriteField() {
  using T = std::remove_reference_t<decltype(caller.*Field)>;
  if constexpr (std::is_same_v<T, std::string>)
    return caller.*Field;
  else
    return NumberText(caller.*Field);
}

// A format-private number held as text: read as a number (text that is none gives
// 0, a fraction rounds) and written back with the same digits.
template <auto Field>
void ReadNumberText(const std::string& line) {
  caller.*Field = NumberText(ToInt64(line));
}

// A line read into a field and written back from it.
template <auto Field>
constexpr DropLine Line(int number) {
  return {number, &ReadField<Field>, &WriteField<Field>};
}

// A format-private number line.
template <auto Field>
constexpr DropLine NumberLine(int number) {
  return {number, &ReadNumberText<Field>, &WriteField<Field>};
}

// The minutes the caller had on entry come in; the minutes left now go out.
constexpr DropLine MinutesLeftLine(int number) {
  return {number, &ReadField<&CallerRecord::time_left_entry>,
          &WriteField<&CallerRecord::minutes_left>};
}

// True when the rows are lines 1, 2, 3 ... in order (checked at compile time).
template <std::size_t N>
constexpr bool LinesInOrder(const DropLine (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i].number != static_cast<int>(i) + 1) return false;
  return true;
}

// Runs each row's reader on its line; `lines` holds slots 1..count as
// ReadDropLines gives them, a slot past the end reads as empty.
inline void ApplyDropLines(std::span<const DropLine> table, const std::vector<std::string>& lines) {
  static const std::string kEmpty;
  for (const DropLine& row : table) {
    auto slot = static_cast<std::size_t>(row.number);
    row.read(slot < lines.size() ? lines[slot] : kEmpty);
  }
}

// Reads the drop file whole into `drop_file_lines` (as read, untrimmed) and
// returns its first `count` lines as slots 1..count, as ReadDropLines does.
inline std::vector<std::string> ReadDropFileLines(int count, bool trim) {
  caller.drop_file_lines = ReadTextLines(caller.drop_file_path, -1);
  std::vector<std::string> slots(static_cast<std::size_t>(count) + 1);
  for (std::size_t i = 0; i < static_cast<std::size_t>(count) && i < caller.drop_file_lines.size(); ++i)
    slots[i + 1] = trim ? Trim(caller.drop_file_lines[i]) : caller.drop_file_lines[i];
  return slots;
}

// The file's lines, in order, as the writer puts them back: the table's rows,
// then every line the host wrote past them as it was read. A row left out when
// empty is kept while lines follow it, so they stay on their line numbers.
inline std::vector<std::string> BuildDropLines(std::span<const DropLine> table, std::size_t past = 0) {
  if (past == 0) past = table.size();
  const bool more = caller.drop_file_lines.size() > past;
  std::vector<std::string> out;
  out.reserve(std::max(table.size(), caller.drop_file_lines.size()));
  for (const DropLine& row : table) {
    std::string text = row.write();
    if (row.omit_when_empty && text.empty() && !more) continue;
    out.push_back(std::move(text));
  }
  for (std::size_t i = past; i < caller.drop_file_lines.size(); ++i) out.push_back(caller.drop_file_lines[i]);
  return out;
}

// The logon time of a format that carries none: the time the door started.
inline void LogonTimeIsNow() {
  caller.logon_time = HourMinuteText();
  caller.logon_minute = MinuteOfDay(caller.logon_time);
}

// Rewrites the drop file from `table`. The writers have no numbered point of
// their own, so an error in one reports line 0.
inline void WriteDropLines(std::span<const DropLine> table, std::size_t past = 0) {
  NumberedPoint point(0);
  ReplaceTextFile(caller.drop_file_path, BuildDropLines(table, past));
}

// Today as "mm-dd-yy" (the clock gives "mm-dd-yyyy").
inline std::string TodayShortDate() {
  std::string date = DateText();
  return date.substr(0, 6) + date.substr(date.size() >= 2 ? date.size() - 2 : 0);
}

}  // namespace kestrel
