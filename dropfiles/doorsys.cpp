// DOOR.SYS: 52 text lines, one field each, and whatever a host adds after them.
// The table below names every line and how it is read into the caller record
// and written back at exit; a line past it comes back as it was read.
#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/line_table.h"
#include "platform/system/errors.h"

namespace kestrel {
namespace {

constexpr int kLocation = 30;
constexpr int kMaxLines = 52;

// A Y/N line is on only when it is exactly "Y".
template <auto Flag>
void ReadFlag(const std::string& line) { caller.*Flag = line == "Y" ? -1 : 0; }
template <auto Flag>
std::string WriteFlag() { return caller.*Flag != 0 ? "Y" : "N"; }
template <auto Flag>
constexpr DropLine FlagLine(int number) { return {number, &ReadFlag<Flag>, &WriteFlag<Flag>}; }

void ReadSpeed(const std::string& line) {
  caller.doorsys_line2 = line;
  caller.connect_speed = line;
  // The port is checked once the speed is in, so that a local port replaces it.
  caller.com_port = PortFromText(caller.com_port_text);
}

// A two-digit-year date, mm/dd/yy (any mark between the numbers), becomes
// mm-dd-yy. Any other form is the host's and is kept as read: a four-digit year
// cut to two would come back as another date, and cutting an empty line would
// add dashes at every call.
bool ShortDate(const std::string& line) {
  if (line.size() != 8) return false;
  for (size_t i = 0; i < line.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (digit != (i != 2 && i != 5)) return false;
  }
  return true;
}
void ReadLastCallDate(const std::string& line) {
  caller.last_call_date = ShortDate(line) ? line.substr(0, 2) + "-" + line.substr(3, 2) + "-" + line.substr(6) : line;
}

void ReadGraphics(const std::string& line) {
  caller.graphics_text = UpperCase(line);
  caller.ansi_mode = (caller.graphics_text == "GR" || caller.graphics_text == "RIP") ? -1 : 0;
}

std::string WriteConferenceExited() { return TrimLeft(caller.conference_exited); }

void ReadErrorCorrecting(const std::string& line) { caller.error_correcting = line == "Y" ? 1 : 0; }
std::string WriteErrorCorrecting() { return caller.error_correcting == 1 ? "Y" : "N"; }

void ReadLogonTime(const std::string& line) {
  caller.logon_time = line.empty() ? HourMinuteText() : line;
  caller.logon_minute = MinuteOfDay(caller.logon_time);
}

// Seconds left go back as the minutes left: a host that reads line 18 would
// otherwise give back the whole time the caller came with. A line that was no
// number is the host's own and goes back as read.
bool WholeNumber(const std::string& text) {
  size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (digits == text.size()) return false;
  for (size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}
std::string WriteSecondsLeft() {
  if (!WholeNumber(caller.seconds_left_text)) return caller.seconds_left_text;
  return std::to_string(static_cast<int>(caller.minutes_left) * 60);
}

using R = CallerRecord;

constexpr DropLine kLines[] = {
    Line<&R::com_port_text>(1),                              // COM port, COM0: for local
    {2, &ReadSpeed, &WriteField<&R::doorsys_line2>},         // connect speed
    Line<&R::data_bits>(3),
    Line<&R::node_number>(4),
    Line<&R::locked_speed>(5),                               // port (locked) speed
    FlagLine<&R::local_display>(6),                          // screen display
    FlagLine<&R::printer_on>(7),
    FlagLine<&R::page_bell>(8),
    FlagLine<&R::caller_alarm>(9),
    Line<&R::user_name>(10),
    Line<&R::city>(11),                                      // calling from
    Line<&R::home_phone>(12),
    Line<&R::data_phone>(13),                                // work or data phone
    Line<&R::password>(14),
    Line<&R::security_level>(15),
    Line<&R::times_on>(16),
    {17, &ReadLastCallDate, &WriteField<&R::last_call_date>},  // mm/dd/yy in, mm-dd-yy out
    {18, &ReadField<&R::seconds_left_text>, &WriteSecondsLeft},
    MinutesLeftLine(19),
    {20, &ReadGraphics, &WriteField<&R::graphics_text>},     // GR, NG, RIP ...
    Line<&R::page_length>(21),
    Line<&R::expert_mode>(22),
    Line<&R::conferences>(23),                               // conferences registered in
    {24, &ReadField<&R::conference_exited>, &WriteConferenceExited},
    Line<&R::expiration_date>(25),
    Line<&R::user_record>(26),
    Line<&R::default_protocol>(27),
    Line<&R::uploads>(28),
    Line<&R::downloads>(29),
    Line<&R::today_kbytes>(30),
    Line<&R::daily_kbyte_limit>(31),
    Line<&R::birth_date>(32),
    Line<&R::main_dir>(33),                                  // BBS main directory
    Line<&R::gen_dir>(34),                                   // BBS general directory
    Line<&R::sysop_name>(35),
    Line<&R::alias>(36),
    Line<&R::event_time>(37),
    {38, &ReadErrorCorrecting, &WriteErrorCorrecting},       // error-correcting connection
    Line<&R::ansi_ng_text>(39),                              // ANSI supported in NG mode
    Line<&R::record_locking_text>(40),
    Line<&R::default_color>(41),
    Line<&R::time_credits>(42),
    Line<&R::last_scan_date>(43),                            // last new-files scan
    {44, &ReadLogonTime, &WriteField<&R::logon_time>},       // time of this call, hh:mm
    Line<&R::last_call_time>(45),
    Line<&R::daily_file_limit>(46),                          // maximum files per day
    Line<&R::today_files>(47),
    Line<&R::upload_kbytes>(48),
    Line<&R::download_kbytes>(49),
    Line<&R::user_comment>(50),
    Line<&R::doors_opened>(51),
    Line<&R::messages_left>(52),
};
static_assert(LinesInOrder(kLines) && std::size(kLines) == kMaxLines);

// Lines 33 and 34 decide how much of the table is written: hosts that leave the
// main directory empty get the short 32-line form. Never fewer lines than the
// host wrote, though: a host that leaves line 33 empty may still fill the rest.
size_t LinesToWrite() {
  size_t lines = caller.main_dir.empty() ? 32 : caller.gen_dir.empty() ? 33 : kMaxLines;
  return std::max(lines, std::min(caller.drop_file_lines.size(), static_cast<size_t>(kMaxLines)));
}

}  // namespace

void ReadDoorSys() {
  NumberedPoint point(kLocation);
  caller.drop_file_kind = kDoorSys;
  CheckDropFile(caller.drop_file_path, kLocation);
  ApplyDropLines(kLines, ReadDropFileLines(kMaxLines, true));
}

void WriteDoorSys() {
  WriteDropLines(std::span<const DropLine>(kLines, LinesToWrite()), kMaxLines);
}

}  // namespace kestrel
