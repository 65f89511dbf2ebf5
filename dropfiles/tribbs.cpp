// TRIBBS.SYS: up to 18 lines, read as they stand (trimmed only where a line says
// so). Written back at exit with the current values; a local call is speed "0".
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/line_table.h"
#include "platform/system/errors.h"

namespace kestrel {
namespace {

constexpr int kLocation = 73;
constexpr int kLineCount = 18;

std::string YesNo(bool on) { return on ? "Y" : "N"; }

void ReadUserName(const std::string& line) {
  caller.user_name = line;
  std::size_t blank = line.find(' ');
  if (blank != std::string::npos) caller.first_name = line.substr(0, blank);
}

void ReadExpert(const std::string& line) { caller.expert_mode = Trim(line); }

void ReadAnsi(const std::string& line) { caller.ansi_detected = Trim(line) == "Y" ? -1 : 0; }
std::string WriteAnsi() { return YesNo(caller.ansi_detected == -1); }

void ReadSpeed(const std::string& line) { caller.connect_speed = line == "0" ? "LOCAL" : line; }
std::string WriteSpeed() { return caller.connect_speed == "LOCAL" ? "0" : caller.connect_speed; }

// Runs after line 13, whose "LOCAL" a locked speed of 0 copies.
void ReadLockedSpeed(const std::string& line) {
  caller.locked_speed = line == "0" ? caller.connect_speed : line;
}
std::string WriteLockedSpeed() { return caller.locked_speed == "LOCAL" ? "0" : caller.locked_speed; }

void ReadLine15(const std::string& line) { caller.tribbs_line15 = line; }
std::string WriteLine15() { return caller.tribbs_line15; }

void ReadErrorCorrecting(const std::string& line) {
  caller.error_correcting = Trim(line) == "Y" ? -1 : 0;
}
std::string WriteErrorCorrecting() { return YesNo(caller.error_correcting == -1); }

// The host's sysop name replaces the one from the door configuration file.
void ReadSysopName(const std::string& line) {
  fw.cfg_sysop_name = Trim(line);
  std::size_t blank = fw.cfg_sysop_name.find(' ');
  if (blank != std::string::npos) {
    fw.cfg_sysop_first_name = fw.cfg_sysop_name.substr(0, blank);
    fw.cfg_sysop_last_name = fw.cfg_sysop_name.substr(blank + 1);
  }
}
std::string WriteSysopName() { return fw.cfg_sysop_name; }

using R = CallerRecord;

constexpr DropLine kLines[kLineCount] = {
    Line<&R::user_record>(1),
    {2, &ReadUserName, &WriteField<&R::user_name>},
    Line<&R::password>(3),
    Line<&R::security_level>(4),
    {5, &ReadExpert, &WriteField<&R::expert_mode>},
    {6, &ReadAnsi, &WriteAnsi},
    MinutesLeftLine(7),
    Line<&R::home_phone>(8),
    Line<&R::city>(9),
    Line<&R::birth_date>(10),
    Line<&R::node_number>(11),
    Line<&R::com_port>(12),
    {13, &ReadSpeed, &WriteSpeed},
    {14, &ReadLockedSpeed, &WriteLockedSpeed},
    {15, &ReadLine15, &WriteLine15},
    {16, &ReadErrorCorrecting, &WriteErrorCorrecting},
    Line<&R::bbs_name>(17),
    {18, &ReadSysopName, &WriteSysopName},
};
static_assert(LinesInOrder(kLines));

}  // namespace

void ReadTribbsSys() {
  caller.drop_file_kind = kTribbsSys;
  NumberedPoint point(kLocation);
  CheckDropFile(caller.drop_file_path, kLocation);
  ApplyDropLines(kLines, ReadDropFileLines(kLineCount, false));
  caller.local_display = -1;
  // The file gives no logon time and no count of calls.
  LogonTimeIsNow();
  caller.times_on = 1;
  caller.last_call_date = "01-01-80";
}

void WriteTribbsSys() {
  WriteDropLines(kLines);
}

}  // namespace kestrel
