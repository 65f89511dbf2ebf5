// DORINFOx.DEF: up to 13 trimmed lines; the x of the name is the node number.
// Written back at exit with the minutes left; security level and minutes carry
// one leading blank, as the hosts that write this file do.
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/line_table.h"
#include "platform/system/errors.h"

namespace kestrel {
namespace {

constexpr int kLocation = 40;
constexpr int kLineCount = 13;

std::string WriteBbsName() { return Trim(caller.bbs_name); }

// Runs after the speed line, so that a local port's "LOCAL" wins over its speed.
void SetPort() {
  caller.com_port = PortFromText(caller.com_port_text);  // outside 1 to 15: a local call
  if (caller.com_port >= 1 && caller.com_port <= 15) caller.local_mode = 0;
}

std::string WritePort() { return caller.local_mode == 1 ? "COM0" : caller.com_port_text; }

// "2400 BAUD,N,8,1": the speed is the word before the first blank; a line without
// a blank gives no speed.
void ReadBaudLine(const std::string& line) {
  caller.baud_line = line;
  std::size_t blank = line.find(' ');
  if (blank != std::string::npos) caller.connect_speed = line.substr(0, blank);
}

void ReadLastName(const std::string& line) {
  caller.last_name = line;
  caller.user_name = caller.first_name + " " + caller.last_name;
}

// Only "0" means no graphics: an empty line counts as colour.
void ReadGraphics(const std::string& line) {
  caller.graphics_text = line;
  caller.ansi_mode = TrimLeft(line) == "0" ? 0 : -1;
}

std::string WriteSecurity() { return PrintNumber(caller.security_level); }
std::string WriteMinutesLeft() { return PrintNumber(caller.minutes_left); }

using R = CallerRecord;

constexpr DropLine kLines[kLineCount] = {
    {1, &ReadField<&R::bbs_name>, &WriteBbsName},
    Line<&R::sysop_first_name>(2),
    Line<&R::sysop_last_name>(3),
    {4, &ReadField<&R::com_port_text>, &WritePort},
    {5, &ReadBaudLine, &WriteField<&R::baud_line>},
    Line<&R::record_locking_text>(6),
    Line<&R::first_name>(7),
    {8, &ReadLastName, &WriteField<&R::last_name>},
    Line<&R::city>(9),
    {10, &ReadGraphics, &WriteField<&R::graphics_text>},
    {11, &ReadField<&R::security_level>, &WriteSecurity},
    {12, &ReadField<&R::time_left_entry>, &WriteMinutesLeft},
    {13, &ReadField<&R::dorinfo_line13>, &WriteField<&R::dorinfo_line13>, true},
};
static_assert(LinesInOrder(kLines));

// The x of DORINFOx.DEF: the eighth of the path's last 12 characters; a letter
// or anything below 1 gives node 1.
int16_t NodeFromPath(const std::string& path) {
  std::string tail = path.size() > 12 ? path.substr(path.size() - 12) : path;
  int16_t node = tail.size() >= 8 ? ToInt16(tail.substr(7, 1)) : 0;
  return node < 1 ? 1 : node;
}

}  // namespace

void ReadDorinfoDef() {
  caller.drop_file_kind = kDorinfoDef;
  NumberedPoint point(kLocation);
  CheckDropFile(caller.drop_file_path, kLocation);
  std::vector<std::string> lines = ReadDropFileLines(kLineCount, true);
  ApplyDropLines(std::span(kLines).first(5), lines);
  SetPort();
  ApplyDropLines(std::span(kLines).subspan(5), lines);
  caller.node_number = NodeFromPath(caller.drop_file_path);
  caller.local_display = -1;
  caller.locked_speed = caller.connect_speed;
  LogonTimeIsNow();
  caller.times_on = 1;
  caller.last_call_date = "01-01-80";
}

void WriteDorinfoDef() {
  WriteDropLines(kLines);
}

}  // namespace kestrel
