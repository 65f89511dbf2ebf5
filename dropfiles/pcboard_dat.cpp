// PCBOARD.DAT, which names the user file, and the caller's 400-byte record in
// that user file, read and written the same way by both PCBoard kinds.
#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/pcboard_buffers.h"
#include "dropfiles/pcboard_layout.h"
#include "platform/system/errors.h"
#include "platform/system/paths.h"
#include "platform/system/records.h"
#include "platform/system/replace.h"
#include "platform/system/system.h"
#include "platform/system/text_io.h"

namespace kestrel {
namespace {

constexpr int kPcboardDatLines = 119;
constexpr int kUsersPathLine = 29;
constexpr size_t kUsersSysName = 9;  // "USERS.SYS"

// PCBOARD.DAT beside the drop file: PCBOARD.SYS with DAT for SYS, or the
// directory of USERS.SYS.
std::string PcboardDatPath() {
  std::string env = GetEnv("PCBDAT");
  if (!env.empty()) return env;
  if (caller.drop_file_kind == kUsersSys) {
    const std::string& path = caller.drop_file_path;
    return path.substr(0, path.size() > kUsersSysName ? path.size() - kUsersSysName : 0) +
           "PCBOARD.DAT";
  }
  std::string path = Trim(caller.drop_file_path);
  return path.substr(0, path.size() > 3 ? path.size() - 3 : 0) + "DAT";
}

// USERS.SYS text ends at its first NUL; the user file's text is blank-padded.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

void ReadPcboardDat() {
  NumberedPoint point(pcb::kPcboardDatPoint);
  TextReader reader;
  reader.Open(PcboardDatPath());
  std::string users_path;
  // All 119 lines must be there: a shorter file is input past the end.
  for (int line = 1; line <= kPcboardDatLines; ++line) {
    std::string text = reader.ReadLine();
    if (line == kUsersPathLine) users_path = text;
  }
  reader.Close();
  caller.pcb_users_path = users_path;
}

namespace pcb {

void ReadUserFileRecord(int kind) {
  if (caller.user_record < 1) RaiseError(kBadRecordNumber);
  // A user file that is missing or lacks the record reads as blanks and zeros,
  // and reading creates nothing; one that is there but unreadable is an error.
  std::string bytes;
  if (PathExists(caller.pcb_users_path))
    bytes = ReadRecord(caller.pcb_users_path, kUserRecordLength, caller.user_record);
  pcboard_buffers.user_record_found = bytes.size() == static_cast<size_t>(kUserRecordLength);
  pcboard_buffers.user_record = FitRecord(bytes, kUserRecordLength, user::kFields);

  const std::string& r = pcboard_buffers.user_record;
  caller.last_call_date = DateFromYymmdd(GetText(r, user::kLastOn));
  caller.last_scan_date = GetText(r, user::kLastScan);
  caller.expiration_date = GetText(r, user::kExpiration);
  if (kind != kPcboardSys) return;
  caller.city = Trim(GetText(r, user::kCity));
  caller.data_phone = Trim(GetText(r, user::kDataPhone));
  caller.home_phone = Trim(GetText(r, user::kHomePhone));
  caller.expert_mode = GetText(r, user::kExpert);
  caller.default_protocol = GetText(r, user::kProtocol);
  caller.security_level = GetByte(r, user::kSecurity);
  caller.times_on = GetInt16(r, user::kTimesOn);
  caller.page_length = GetByte(r, user::kPageLength);
  caller.uploads = GetInt16(r, user::kUploads);
  caller.downloads = GetInt16(r, user::kDownloads);
  caller.user_comment = GetText(r, user::kComment);
  caller.elapsed_time_on = GetInt16(r, user::kMinutesOnLine);
}

std::string UserRecordForWrite() {
  std::string r = FitRecord(pcboard_buffers.user_record, kUserRecordLength, user::kFields);
  bool from_users_sys = caller.drop_file_kind == kUsersSys;
  PutText(r, user::kCity, caller.city);
  PutText(r, user::kDataPhone, from_users_sys ? UpToNul(caller.data_phone) : caller.data_phone);
  PutText(r, user::kHomePhone, from_users_sys ? UpToNul(caller.home_phone) : caller.home_phone);
  PutText(r, user::kLastOn, YymmddFromDate(caller.last_call_date));
  PutText(r, user::kExpert, caller.expert_mode);
  PutText(r, user::kProtocol, caller.default_protocol);
  PutText(r, user::kLastScan, caller.last_scan_date);
  PutByte(r, user::kSecurity, caller.security_level);
  PutInt16(r, user::kTimesOn, caller.times_on);
  PutByte(r, user::kPageLength, caller.page_length);
  PutLow16(r, user::kUploads, caller.uploads);
  PutLow16(r, user::kDownloads, caller.downloads);
  PutText(r, user::kComment, caller.user_comment);
  PutText(r, user::kExpiration, caller.expiration_date);
  return r;
}

void WriteHostFiles(const std::string& user_record,
                    const std::vector<std::pair<std::string, std::string>>& replacements) {
  // The user file is opened first, so one the door may not write stops the
  // write-back before anything changed; its record goes in last, once every
  // whole-file replacement is done, so a full disk leaves all as it was.
  // A failure at any step puts every file back as it was.
  RecordUpdate users;
  bool write_user = pcboard_buffers.user_record_found;
  if (write_user) users.Open(caller.pcb_users_path);
  const RecordStep record{&users, kUserRecordLength, caller.user_record, user_record};
  ReplaceBinaryFiles(replacements, write_user ? &record : nullptr);
  users.Close();
}

}  // namespace pcb
}  // namespace kestrel
