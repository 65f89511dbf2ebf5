// SFDOORS.DAT: up to 33 trimmed lines; times are seconds after midnight and a
// speed of 0 marks a local call. Written back at exit with the minutes left.
#include <cmath>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/line_table.h"
#include "platform/system/errors.h"

namespace kestrel {
namespace {

constexpr int kLocation = 120;
constexpr int kLineCount = 33;

bool IsTrue(const std::string& line) { return UpperCase(line) == "TRUE"; }

// A speed whose number is 0, an empty line included, is a local call. The speed
// is kept as text, so a number of any size only needs to be told from 0.
void ReadSpeed(const std::string& line) {
  double speed = 0;
  bool zero = !LeadingNumber(line, speed) || std::nearbyint(speed) == 0;
  caller.connect_speed = zero ? "LOCAL" : line;
}

std::string WriteSpeed() { return caller.connect_speed == "LOCAL" ? "0" : caller.connect_speed; }

void ReadAnsi(const std::string& line) {
  caller.sfdoors_ansi_text = line;
  if (IsTrue(line)) {
    caller.ansi_detected = -1;
    caller.ansi_mode = -1;
  }
}

// The logon time shown is the host's, as h:m without leading zeros; the minutes
// used still count from the door's start (logon_minute is left alone).
void ReadLogonSecond(const std::string& line) {
  caller.logon_second = ToInt32(line);
  caller.logon_time = NumberText(caller.logon_second / 3600) + ":" +
                      NumberText(caller.logon_second % 3600 / 60);
}

void ReadErrorCorrecting(const std::string& line) {
  if (IsTrue(line)) caller.error_correcting = 1;
}

std::string WriteErrorCorrecting() { return caller.error_correcting == 1 ? "TRUE" : "FALSE"; }

using R = CallerRecord;

constexpr DropLine kLines[kLineCount] = {
    Line<&R::user_record>(1),
    Line<&R::user_name>(2),
    Line<&R::password>(3),
    Line<&R::first_name>(4),
    {5, &ReadSpeed, &WriteSpeed},
    Line<&R::com_port>(6),  // taken as it stands, no range check
    MinutesLeftLine(7),
    NumberLine<&R::sfdoors_line8>(8),
    Line<&R::sfdoors_line9>(9),
    {10, &ReadAnsi, &WriteField<&R::sfdoors_ansi_text>},
    Line<&R::security_level>(11),
    Line<&R::uploads>(12),
    Line<&R::downloads>(13),
    Line<&R::time_allowed>(14),
    {15, &ReadLogonSecond, &WriteField<&R::logon_second>},
    NumberLine<&R::sfdoors_line16>(16),
    Line<&R::sfdoors_line17>(17),
    Line<&R::sfdoors_line18>(18),
    Line<&R::sfdoors_line19>(19),
    Line<&R::sfdoors_line20>(20),
    {21, &ReadErrorCorrecting, &WriteErrorCorrecting},
    Line<&R::sfdoors_line22>(22),
    Line<&R::sfdoors_line23>(23),
    Line<&R::node_number>(24),
    NumberLine<&R::sfdoors_line25>(25),
    Line<&R::today_files>(26),
    Line<&R::daily_kbyte_limit>(27),
    Line<&R::today_kbytes>(28),
    Line<&R::upload_kbytes>(29),
    Line<&R::download_kbytes>(30),
    Line<&R::home_phone>(31),
    Line<&R::city>(32),
    {33, &ReadField<&R::dorinfo_line13>, &WriteField<&R::dorinfo_line13>, true},
};
static_assert(LinesInOrder(kLines));

}  // namespace

void ReadSfdoorsDat() {
  caller.drop_file_kind = kSfdoorsDat;
  NumberedPoint point(kLocation);
  caller.local_display = -1;
  // The file gives no date of the last call and no logon minute: today and now.
  caller.last_call_date = TodayShortDate();
  LogonTimeIsNow();
  caller.times_on = 1;
  CheckDropFile(caller.drop_file_path, kLocation);
  ApplyDropLines(kLines, ReadDropFileLines(kLineCount, true));
}

void WriteSfdoorsDat() {
  WriteDropLines(kLines);
}

}  // namespace kestrel
