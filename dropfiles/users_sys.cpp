// USERS.SYS, the kind-2 drop file: a versioned record of the caller's account
// with PCBOARD.SYS beside it. Read and written through the buffers kept from
// start-up, in the 258- or 285-byte layout its version word names.
#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/pcboard_buffers.h"
#include "dropfiles/pcboard_layout.h"
#include "platform/console/console.h"
#include "platform/system/clock.h"
#include "platform/system/errors.h"
#include "platform/system/file_calls.h"
#include "platform/system/paths.h"
#include "platform/system/process.h"
#include "platform/system/replace.h"
#include "platform/system/text_io.h"

namespace kestrel {
namespace {

constexpr size_t kUsersSysName = 9;  // "USERS.SYS"
constexpr int kShortFileWaitMs = 4000;

std::string PcboardSysPath() {
  const std::string& path = caller.drop_file_path;
  return path.substr(0, path.size() > kUsersSysName ? path.size() - kUsersSysName : 0) +
         "PCBOARD.SYS";
}

int UsersSysLength() {
  return caller.users_sys_version >= pcb::kUsersSysLongVersion ? pcb::kUsersSysLongLength
                                                                : pcb::kUsersSysShortLength;
}

// Bytes of a file that may be missing; missing reads as no bytes, and reading
// creates nothing. A file that is there but unreadable is an error.
std::string BytesOf(const std::string& path) {
  return PathExists(path) ? ReadBinaryFile(path) : std::string();
}

// Without a whole PCBOARD.SYS there is no call to serve; the host's files stay
// as they are and nothing is logged.
[[noreturn]] void ShortPcboardSys() {
  CloseAllFiles();
  console::Beep();
  console::Teletype("Error reading PCBOARD.SYS\r\n");
  console::Flush();
  TheClock().Sleep(kShortFileWaitMs);
  EndProcess(0);
}

void TakeUsersSysFields(const std::string& r) {
  using namespace pcb;
  caller.user_name = Trim(NulsToBlanks(GetText(r, users::kName)));
  caller.city = Trim(NulsToBlanks(GetText(r, users::kCity)));
  caller.password = Trim(NulsToBlanks(GetText(r, users::kPassword)));
  caller.data_phone = Trim(GetText(r, users::kDataPhone));
  caller.home_phone = Trim(GetText(r, users::kHomePhone));
  caller.expert_mode.assign(1, GetByte(r, users::kExpert) == 1 ? 'Y' : 'N');
  caller.default_protocol = GetText(r, users::kProtocol);
  caller.security_level = GetInt16(r, users::kSecurity);
  caller.times_on = GetInt16(r, users::kTimesOn);
  caller.page_length = GetByte(r, users::kPageLength);
  caller.uploads = GetInt16(r, users::kUploads);
  caller.downloads = GetInt16(r, users::kDownloads);
  caller.today_bytes = GetInt32(r, users::kTodayBytes);
  caller.user_comment = Trim(NulsToBlanks(GetText(r, users::kComment)));
  caller.elapsed_time_on = GetInt16(r, users::kMinutesOnLine);
  caller.last_conference = GetInt16(r, users::kLastConference);
  caller.total_download_bytes = GetInt32(r, users::kTotalDownloadBytes);
  caller.total_upload_bytes = GetInt32(r, users::kTotalUploadBytes);
  caller.delete_flag = GetByte(r, users::kDeleteFlag);
  // The message counts are 32-bit in the file and come back whole.
  caller.messages_read = GetInt32(r, users::kMessagesRead);
  caller.messages_left = GetInt32(r, users::kMessagesLeft);
  if (static_cast<int>(r.size()) < kUsersSysLongLength) return;
  bool no_alias = GetText(r, users::kAliasMarker) == "0";
  caller.alias = no_alias ? "" : Trim(NulsToBlanks(GetText(r, users::kAlias)));
}

std::string UsersSysForWrite() {
  using namespace pcb;
  int length = UsersSysLength();
  std::string r = FitRecord(pcboard_buffers.users_sys, length, users::kFields);
  PutByte(r, users::kUpdated, 1);
  PutText(r, users::kTimeLastOn, HourMinuteText() + " ");
  PutText(r, users::kProtocol, caller.default_protocol);
  PutLow16(r, users::kSecurity, caller.security_level);
  PutByte(r, users::kPageLength, caller.page_length);
  PutLow16(r, users::kUploads, caller.uploads);
  PutLow16(r, users::kDownloads, caller.downloads);
  PutInt32(r, users::kTodayBytes, caller.today_bytes);
  // Only the time the sysop took away is added; the host counts the rest.
  PutInt16(r, users::kMinutesOnLine, int64_t{caller.time_adjust} + caller.elapsed_time_on);
  // Day numbers from 1990 on pass 32767: the field holds them as 16 bits.
  PutLow16(r, users::kExpirationDay, DayNumber(caller.expiration_date));
  PutInt16(r, users::kLastConference, caller.last_conference);
  PutInt32(r, users::kTotalDownloadBytes, caller.total_download_bytes);
  PutInt32(r, users::kTotalUploadBytes, caller.total_upload_bytes);
  PutByte(r, users::kDeleteFlag, caller.delete_flag);
  PutInt32(r, users::kMessagesRead, caller.messages_read);
  PutInt32(r, users::kMessagesLeft, caller.messages_left);
  if (length == kUsersSysLongLength) PutText(r, users::kAlias, caller.alias);
  return r;
}

}  // namespace

void ReadUsersSys() {
  caller.drop_file_kind = kUsersSys;
  // The set of the last write-back is made whole first, if a kill cut it short.
  FinishCutShortReplacement(caller.drop_file_path);
  {
    NumberedPoint point(pcb::kUsersSysPcboardPoint);
    std::string bytes = BytesOf(PcboardSysPath());
    if (bytes.size() < pcb::kPcboardSysLength) ShortPcboardSys();
    pcb::KeepPcboardSys(bytes);
    pcb::TakePcboardSysFields(kUsersSys);
  }
  ReadPcboardDat();
  {
    NumberedPoint point(pcb::kUsersSysUserFilePoint);
    pcb::ReadUserFileRecord(kUsersSys);
  }
  NumberedPoint point(pcb::kUsersSysPoint);
  std::string bytes = BytesOf(caller.drop_file_path);
  std::string header = pcb::FitRecord(bytes, pcb::kUsersSysShortLength, pcb::users::kFields);
  caller.users_sys_version = pcb::GetInt16(header, pcb::users::kVersion);
  int length = UsersSysLength();
  if (length == pcb::kUsersSysLongLength) point.Set(pcb::kUsersSysLongPoint);
  pcboard_buffers.users_sys = pcb::FitRecord(bytes, length, pcb::users::kFields);
  pcboard_buffers.users_sys_rest =
      bytes.size() > static_cast<size_t>(length) ? bytes.substr(static_cast<size_t>(length)) : "";
  TakeUsersSysFields(pcboard_buffers.users_sys);
}

void WriteUsersSys() {
  NumberedPoint point(pcb::kWriterPoint);
  // All three records are built before any is written, so a value that does not
  // fit leaves every host file as it was.
  std::string user = pcb::UserRecordForWrite();
  std::string sys = pcb::PcboardSysForWrite(kUsersSys) + pcboard_buffers.pcboard_sys_rest;
  std::string users = UsersSysForWrite() + pcboard_buffers.users_sys_rest;
  pcb::WriteHostFiles(user, {{PcboardSysPath(), sys}, {caller.drop_file_path, users}});
}

}  // namespace kestrel
