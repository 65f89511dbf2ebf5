// CALLINFO.BBS: up to 36 trimmed lines; the connect speed is coded as one digit.
// Every line is written back at exit, the minutes left and used brought up to date.
#include <algorithm>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/line_table.h"
#include "platform/system/errors.h"

namespace kestrel {
namespace {

constexpr int kLocation = 20;
constexpr int kLineCount = 36;

struct SpeedCode {
  const char* code;
  const char* speed;
};

// Used both ways: the reader turns a code into a speed, the writer a speed into its code.
constexpr SpeedCode kSpeedCodes[] = {
    {"0", "2400"}, {"1", "300"}, {"2", "1200"}, {"3", "9600"}, {"4", "19200"}, {"5", "LOCAL"},
};

void MakeLocal() {
  caller.connect_speed = "LOCAL";
  caller.local_mode = 1;
}

void ReadSpeedCode(const std::string& line) {
  for (const SpeedCode& row : kSpeedCodes) {
    if (line == row.code) {
      caller.connect_speed = row.speed;
      if (caller.connect_speed == "LOCAL") caller.local_mode = 1;
      return;
    }
  }
  // A code the table does not know is taken as the speed itself, and so comes back as it was.
  caller.connect_speed = line;
}

std::string WriteSpeedCode() {
  for (const SpeedCode& row : kSpeedCodes)
    if (caller.connect_speed == row.speed) return row.code;
  return caller.connect_speed;
}

void ReadGraphics(const std::string& line) {
  caller.graphics_text = line;
  caller.ansi_mode = line == "COLOR" ? -1 : 0;
}

void ReadLogonStamp(const std::string& line) {
  caller.logon_stamp = line;
  caller.logon_time = Trim(line.substr(0, 5));
  caller.logon_minute = MinuteOfDay(caller.logon_time);
}

void ReadLastCall(const std::string& line) {
  caller.last_call_stamp = line;
  std::string date = line.substr(0, 8);
  std::replace(date.begin(), date.end(), '/', '-');
  caller.last_call_date = date;
}

// Some hosts mark a local call here whatever line 2 says.
void ReadLine28(const std::string& line) {
  caller.callinfo_line28 = line;
  if (UpperCase(line) == "LOCAL") MakeLocal();
}

void ReadPort(const std::string& line) {
  caller.com_port_text = line;
  caller.com_port = PortFromText(line);
}

// Lines 31 to 36 are newer: an empty one leaves the field as it was.
void ReadLockedSpeed(const std::string& line) {
  if (!line.empty()) caller.locked_speed = line;
}

void ReadLine32(const std::string& line) {
  if (!line.empty()) caller.callinfo_line32 = line;
}

void ReadConnectString(const std::string& line) {
  if (line.empty()) return;
  caller.connect_string = line;
  if (line.find("MNP") != std::string::npos) caller.error_correcting = -1;
}

void ReadLine34(const std::string& line) {
  if (!line.empty()) caller.callinfo_line34 = line;
}

void ReadNode(const std::string& line) {
  if (line.empty()) return;
  caller.node_number = std::max<int16_t>(ToInt16(line), 1);
}

void ReadLine36(const std::string& line) {
  if (!line.empty()) caller.callinfo_line36 = line;
}

using R = CallerRecord;

constexpr DropLine kLines[kLineCount] = {
    Line<&R::user_name>(1),
    {2, &ReadSpeedCode, &WriteSpeedCode},
    Line<&R::city>(3),
    Line<&R::security_level>(4),
    MinutesLeftLine(5),
    {6, &ReadGraphics, &WriteField<&R::graphics_text>},
    Line<&R::password>(7),
    Line<&R::user_record>(8),
    Line<&R::minutes_used>(9),
    Line<&R::callinfo_line10>(10),
    {11, &ReadLogonStamp, &WriteField<&R::logon_stamp>},
    Line<&R::conferences>(12),
    Line<&R::today_files>(13),
    Line<&R::daily_kbyte_limit>(14),
    Line<&R::today_kbytes>(15),
    NumberLine<&R::callinfo_line16>(16),
    Line<&R::home_phone>(17),
    {18, &ReadLastCall, &WriteField<&R::last_call_stamp>},
    Line<&R::expert_mode>(19),
    Line<&R::default_protocol>(20),
    Line<&R::last_scan_date>(21),
    Line<&R::times_on>(22),
    Line<&R::page_length>(23),
    Line<&R::callinfo_line24>(24),
    Line<&R::uploads>(25),
    Line<&R::downloads>(26),
    Line<&R::callinfo_line27>(27),
    {28, &ReadLine28, &WriteField<&R::callinfo_line28>},
    {29, &ReadPort, &WriteField<&R::com_port_text>},
    Line<&R::birth_date>(30),
    {31, &ReadLockedSpeed, &WriteField<&R::locked_speed>},
    {32, &ReadLine32, &WriteField<&R::callinfo_line32>},
    {33, &ReadConnectString, &WriteField<&R::connect_string>},
    {34, &ReadLine34, &WriteField<&R::callinfo_line34>},
    {35, &ReadNode, &WriteField<&R::node_number>},
    {36, &ReadLine36, &WriteField<&R::callinfo_line36>},
};
static_assert(LinesInOrder(kLines));

}  // namespace

void ReadCallinfoBbs() {
  caller.drop_file_kind = kCallinfoBbs;
  NumberedPoint point(kLocation);
  CheckDropFile(caller.drop_file_path, kLocation);
  std::vector<std::string> lines = ReadDropFileLines(kLineCount, true);
  // The node line may be missing or empty; no line before it touches the node.
  caller.node_number = 1;
  ApplyDropLines(kLines, lines);
  caller.local_display = -1;
}

void WriteCallinfoBbs() {
  WriteDropLines(kLines);
}

}  // namespace kestrel
