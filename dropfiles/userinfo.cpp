// USERINFO.DAT: up to 19 trimmed lines that come with a DOOR.SYS beside them.
// Start-up reads that DOOR.SYS first; this file's lines then overlay the record,
// and only this file is written back at exit.
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/line_table.h"
#include "platform/system/errors.h"

namespace kestrel {
namespace {

constexpr int kLocation = 75;
constexpr int kLineCount = 19;

void ReadErrorCorrecting(const std::string& line) { caller.error_correcting = line == "Y" ? 1 : 0; }
std::string WriteErrorCorrecting() { return caller.error_correcting == 1 ? "Y" : "N"; }

void ReadLogonStamp(const std::string& line) {
  caller.logon_stamp = line;
  caller.logon_time = Trim(line.substr(0, 5));
  caller.logon_minute = MinuteOfDay(caller.logon_time);
}

std::string WriteLastScan() { return Trim(caller.last_scan_date); }

using R = CallerRecord;

constexpr DropLine kLines[kLineCount] = {
    Line<&R::user_name>(1),
    Line<&R::connect_speed>(2),  // replaces DOOR.SYS's speed, "LOCAL" included
    Line<&R::callinfo_line27>(3),
    Line<&R::ansi_ng_text>(4),
    {5, &ReadErrorCorrecting, &WriteErrorCorrecting},
    {6, &ReadLogonStamp, &WriteField<&R::logon_stamp>},
    Line<&R::callinfo_line10>(7),
    MinutesLeftLine(8),
    Line<&R::userinfo_line9>(9),
    Line<&R::last_conference>(10),
    NumberLine<&R::userinfo_line11>(11),
    Line<&R::userinfo_line12>(12),
    NumberLine<&R::userinfo_line13>(13),
    Line<&R::callinfo_line36>(14),
    Line<&R::alias>(15),
    Line<&R::userinfo_line16>(16),
    NumberLine<&R::userinfo_line17>(17),
    NumberLine<&R::userinfo_line18>(18),
    {19, &ReadField<&R::last_scan_date>, &WriteLastScan},
};
static_assert(LinesInOrder(kLines));

}  // namespace

void ReadUserinfoDat() {
  caller.drop_file_kind = kUserinfoDat;
  NumberedPoint point(kLocation);
  CheckDropFile(caller.drop_file_path, kLocation);
  ApplyDropLines(kLines, ReadDropFileLines(kLineCount, true));
}

void WriteUserinfoDat() {
  WriteDropLines(kLines);
}

}  // namespace kestrel
