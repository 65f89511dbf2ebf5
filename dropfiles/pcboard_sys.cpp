// PCBOARD.SYS: the 128-byte record both PCBoard kinds read, and the kind-1
// reader and writer around it.
#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/pcboard_buffers.h"
#include "dropfiles/pcboard_layout.h"
#include "platform/system/errors.h"
#include "platform/system/file_calls.h"
#include "platform/system/process.h"
#include "platform/system/text_io.h"

namespace kestrel {
namespace pcb {

// A file longer than 128 bytes is split here and WritePcboardSys joins the halves again: 130 bytes
// give a full record and a 2-byte rest. A 100-byte file is filled up to 128 with an empty rest, so
// it goes back longer than it came.
void KeepPcboardSys(std::string_view bytes) {
  pcboard_buffers.pcboard_sys = FitRecord(bytes, kPcboardSysLength, sys::kFields);
  pcboard_buffers.pcboard_sys_rest =
      bytes.size() > kPcboardSysLength ? std::string(bytes.substr(kPcboardSysLength)) : "";
}

void TakePcboardSysFields(int kind) {
  const std::string& r = pcboard_buffers.pcboard_sys;
  bool kind1 = kind == kPcboardSys;
  // Taken before the other fields because a blank speed means nothing else in the record is to be
  // used.
  caller.connect_speed = UpperCase(Trim(GetText(r, sys::kConnectSpeed)));
  caller.locked_speed = Trim(GetText(r, sys::kPortSpeed));
  // The host's way of saying there is no caller: leave without a trace.
  if (caller.connect_speed.empty()) {
    CloseAllFiles();
    EndProcess(0);
  }
  caller.local_display = FlagValue(GetText(r, sys::kDisplay));
  caller.printer_on = FlagValue(GetText(r, sys::kPrinter));
  caller.page_bell = FlagValue(GetText(r, sys::kPageBell));
  caller.caller_alarm = FlagValue(GetText(r, sys::kCallerAlarm));
  caller.pcb_sysop_flag = Trim(GetText(r, sys::kSysopFlag));
  // Stored as 1 where the other flags store -1. The writer does not put this field, so its two
  // bytes go back as read.
  caller.error_correcting = FlagValue(GetText(r, sys::kErrorCorrected)) == -1 ? 1 : 0;
  bool graphics = GetText(r, sys::kGraphics) == "Y";
  caller.graphics_text.assign(1, graphics ? 'Y' : 'N');
  caller.ansi_mode = graphics ? -1 : 0;
  caller.pcb_node_chat = GetText(r, sys::kNodeChat);
  // ReadUserFileRecord uses this number to find the caller in the user file and raises an error
  // when it is below 1.
  caller.user_record = GetInt16(r, sys::kUserRecord);
  caller.first_name = Trim(GetText(r, sys::kFirstName));
  // Fields guarded by kind1 are left untouched for the other kind, so whatever the caller record
  // already holds for them stays.
  if (kind1) caller.password = Trim(GetText(r, sys::kPassword));
  caller.logon_minute = GetInt16(r, sys::kLogonMinute);
  if (kind1) caller.minutes_used = GetInt16(r, sys::kMinutesUsed);
  caller.logon_time = GetText(r, sys::kLogonTime);
  caller.time_allowed = GetInt16(r, sys::kTimeAllowed);
  // The record counts kilobytes, the caller record bytes: 60 becomes 61440.
  caller.download_allowance = int64_t{GetInt16(r, sys::kKbytesAllowed)} * 1024;
  caller.conference_exited = GetText(r, sys::kConference);
  if (kind1) caller.pcb_language = GetText(r, sys::kLanguage);
  if (kind1) caller.user_name = Trim(GetText(r, sys::kFullName));
  caller.time_left_entry = GetInt16(r, sys::kMinutesLeft);
  caller.node_number = static_cast<int16_t>(GetByte(r, sys::kNodeNumber));
  caller.com_port = ToInt16(GetText(r, sys::kPortDigit));
}

// Works on a copy, so the kept record stays as read and bytes no field names pass through
// unchanged.
std::string PcboardSysForWrite(int kind) {
  std::string r = FitRecord(pcboard_buffers.pcboard_sys, kPcboardSysLength, sys::kFields);
  PutText(r, sys::kDisplay, FlagText(caller.local_display));
  PutText(r, sys::kPrinter, FlagText(caller.printer_on));
  PutText(r, sys::kPageBell, FlagText(caller.page_bell));
  PutText(r, sys::kCallerAlarm, FlagText(caller.caller_alarm));
  // The reader put this field in time_left_entry; what goes back is the current minutes_left
  // instead.
  PutInt16(r, sys::kMinutesLeft, caller.minutes_left);
  // Division drops a part kilobyte, so 61439 bytes go back as 59. A quotient above 32767 raises
  // the overflow error.
  PutInt16(r, sys::kKbytesAllowed, caller.download_allowance / 1024);
  PutInt16(r, sys::kMinutesUsed, caller.minutes_used);
  // One-character fields: PutText keeps the first character, a blank when empty.
  PutText(r, sys::kGraphics, caller.graphics_text);
  PutText(r, sys::kSysopFlag, caller.pcb_sysop_flag);
  PutText(r, sys::kNodeChat, caller.pcb_node_chat);
  // Only the kind-1 reader takes the language, so for the other kind the host's bytes stay.
  if (kind == kPcboardSys) PutText(r, sys::kLanguage, Trim(caller.pcb_language));
  return r;
}

}  // namespace pcb

void ReadPcboardSys() {
  caller.drop_file_kind = kPcboardSys;
  CheckDropFile(caller.drop_file_path, pcb::kPcboardSysPoint);
  {
    NumberedPoint point(pcb::kPcboardSysPoint);
    pcb::KeepPcboardSys(ReadBinaryFile(caller.drop_file_path));
    pcb::TakePcboardSysFields(kPcboardSys);
  }
  ReadPcboardDat();
  NumberedPoint point(pcb::kUserFilePoint);
  pcb::ReadUserFileRecord(kPcboardSys);
}

void WritePcboardSys() {
  NumberedPoint point(pcb::kWriterPoint);
  // Every record is built before any is written, so a value that does not fit
  // leaves all the host's files as they were.
  std::string user = pcb::UserRecordForWrite();
  std::string sys = pcb::PcboardSysForWrite(kPcboardSys) + pcboard_buffers.pcboard_sys_rest;
  pcb::WriteHostFiles(user, {{caller.drop_file_path, sys}});
}

}  // namespace kestrel
