#pragma once
// The byte layouts of the three PCBoard records, named field by field, and the
// record codec the PCBoard readers and writers share: little-endian integers,
// fixed-width text, yymmdd dates and day numbers. No state: the records live in
// pcboard_buffers. Private to the PCBoard sources.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::pcb {

// A field of a record. Text fields that the file does not reach read as blanks;
// every other missing byte reads as zero.
struct Field {
  int offset;
  int size;
  bool text;
};

// The numbered points the PCBoard readers report their errors at. The writers
// carry none of their own, so their errors report 0.
enum Point : int {
  kPcboardSysPoint = 50,
  kPcboardDatPoint = 60,
  kUserFilePoint = 70,
  kUsersSysPcboardPoint = 80,
  kUsersSysUserFilePoint = 100,
  kUsersSysPoint = 110,
  kUsersSysLongPoint = 112,
  kWriterPoint = 0,
};

// PCBOARD.SYS: one 128-byte record.
inline constexpr int kPcboardSysLength = 128;
namespace sys {
inline constexpr Field kDisplay{0, 2, true};
inline constexpr Field kPrinter{2, 2, true};
inline constexpr Field kPageBell{4, 2, true};
inline constexpr Field kCallerAlarm{6, 2, true};
inline constexpr Field kSysopFlag{8, 1, true};
inline constexpr Field kErrorCorrected{9, 2, true};
inline constexpr Field kGraphics{11, 1, true};
inline constexpr Field kNodeChat{12, 1, true};
inline constexpr Field kPortSpeed{13, 5, true};
inline constexpr Field kConnectSpeed{18, 5, true};
inline constexpr Field kUserRecord{23, 2, false};
inline constexpr Field kFirstName{25, 15, true};
inline constexpr Field kPassword{40, 12, true};
inline constexpr Field kLogonMinute{52, 2, false};
inline constexpr Field kMinutesUsed{54, 2, false};
inline constexpr Field kLogonTime{56, 5, true};
inline constexpr Field kTimeAllowed{61, 2, false};
inline constexpr Field kKbytesAllowed{63, 2, false};
inline constexpr Field kConference{65, 1, true};
inline constexpr Field kLanguage{80, 4, true};
inline constexpr Field kFullName{84, 25, true};
inline constexpr Field kMinutesLeft{109, 2, false};
inline constexpr Field kNodeNumber{111, 1, false};
inline constexpr Field kPortDigit{125, 1, true};
inline constexpr Field kFields[] = {
    kDisplay,   kPrinter,      kPageBell,     kCallerAlarm, kSysopFlag,     kErrorCorrected,
    kGraphics,  kNodeChat,     kPortSpeed,    kConnectSpeed, kUserRecord,   kFirstName,
    kPassword,  kLogonMinute,  kMinutesUsed,  kLogonTime,   kTimeAllowed,   kKbytesAllowed,
    kConference, kLanguage,    kFullName,     kMinutesLeft, kNodeNumber,    kPortDigit};
}  // namespace sys

// The user file: 400-byte records, the caller's at `user_record`.
inline constexpr int kUserRecordLength = 400;
namespace user {
inline constexpr Field kName{0, 25, true};
inline constexpr Field kCity{25, 24, true};
inline constexpr Field kPassword{49, 12, true};
inline constexpr Field kDataPhone{61, 13, true};
inline constexpr Field kHomePhone{74, 13, true};
inline constexpr Field kLastOn{87, 6, true};
inline constexpr Field kTimeLastOn{93, 5, true};
inline constexpr Field kExpert{98, 1, true};
inline constexpr Field kProtocol{99, 1, true};
inline constexpr Field kLastScan{101, 6, true};
inline constexpr Field kSecurity{107, 1, false};
inline constexpr Field kTimesOn{108, 2, false};
inline constexpr Field kPageLength{110, 1, false};
inline constexpr Field kUploads{111, 2, false};
inline constexpr Field kDownloads{113, 2, false};
inline constexpr Field kComment{123, 30, true};
inline constexpr Field kMinutesOnLine{183, 2, false};
inline constexpr Field kExpiration{185, 6, true};
inline constexpr Field kFields[] = {
    kName,      kCity,      kPassword,   kDataPhone, kHomePhone, kLastOn,
    kTimeLastOn, kExpert,   kProtocol,   kLastScan,  kSecurity,  kTimesOn,
    kPageLength, kUploads,  kDownloads,  kComment,   kMinutesOnLine, kExpiration};
}  // namespace user

// USERS.SYS: 258 bytes below version 1500, 285 from it on (the alias appended).
inline constexpr int kUsersSysShortLength = 258;
inline constexpr int kUsersSysLongLength = 285;
inline constexpr int kUsersSysLongVersion = 1500;
namespace users {
inline constexpr Field kVersion{0, 2, false};
inline constexpr Field kUpdated{39, 1, false};
inline constexpr Field kName{40, 26, true};
inline constexpr Field kCity{66, 25, true};
inline constexpr Field kPassword{91, 13, true};
inline constexpr Field kDataPhone{104, 14, true};
inline constexpr Field kHomePhone{118, 14, true};
inline constexpr Field kLastOnDay{132, 2, false};
inline constexpr Field kTimeLastOn{134, 6, true};
inline constexpr Field kExpert{140, 1, false};
inline constexpr Field kProtocol{141, 1, true};
inline constexpr Field kSecurity{145, 2, false};
inline constexpr Field kTimesOn{147, 2, false};
inline constexpr Field kPageLength{149, 1, false};
inline constexpr Field kUploads{150, 2, false};
inline constexpr Field kDownloads{152, 2, false};
inline constexpr Field kTodayBytes{154, 4, false};
inline constexpr Field kComment{158, 31, true};
inline constexpr Field kMinutesOnLine{220, 2, false};
inline constexpr Field kExpirationDay{222, 2, false};
inline constexpr Field kLastConference{226, 2, false};
inline constexpr Field kTotalDownloadBytes{228, 4, false};
inline constexpr Field kTotalUploadBytes{232, 4, false};
inline constexpr Field kDeleteFlag{236, 1, false};
inline constexpr Field kMessagesRead{250, 4, false};
inline constexpr Field kMessagesLeft{254, 4, false};
inline constexpr Field kAliasMarker{258, 1, true};
inline constexpr Field kAlias{259, 26, true};
inline constexpr Field kFields[] = {
    kVersion,   kUpdated,     kName,       kCity,        kPassword,       kDataPhone,
    kHomePhone, kLastOnDay,   kTimeLastOn, kExpert,      kProtocol,       kSecurity,
    kTimesOn,   kPageLength,  kUploads,    kDownloads,   kTodayBytes,     kComment,
    kMinutesOnLine, kExpirationDay, kLastConference, kTotalDownloadBytes, kTotalUploadBytes,
    kDeleteFlag, kMessagesRead, kMessagesLeft, kAliasMarker, kAlias};
}  // namespace users

// `bytes` made exactly `length` long: cut, or filled where the file ended early
// (blanks in text fields, zeros elsewhere).
std::string FitRecord(std::string_view bytes, int length, std::span<const Field> fields);

// Reading a field of a record that FitRecord made whole.
std::string GetText(const std::string& rec, Field f);      // every byte, as is
int16_t GetInt16(const std::string& rec, Field f);
int32_t GetInt32(const std::string& rec, Field f);
int GetByte(const std::string& rec, Field f);               // 0 to 255

// Writing a field: text blank-padded or cut to the field; numbers little-endian.
void PutText(std::string& rec, Field f, std::string_view text);
void PutInt16(std::string& rec, Field f, int64_t value);   // error 6 outside int16
void PutLow16(std::string& rec, Field f, int64_t value);   // the low 16 bits, any value
void PutInt32(std::string& rec, Field f, int64_t value);   // error 6 outside int32
void PutByte(std::string& rec, Field f, int64_t value);    // error 5 outside 0 to 255

// A two-character flag: "-1" is on.
int16_t FlagValue(std::string_view text);
// A flag's decimal text in two characters: -1 gives "-1", 0 gives " 0".
std::string FlagText(int64_t value);

// Every NUL turned into a blank (USERS.SYS text is NUL-padded).
std::string NulsToBlanks(std::string_view text);

// yymmdd (blanks around it ignored) to mm-dd-yy; blank gives empty.
std::string DateFromYymmdd(std::string_view field);
// mm-dd-yy back to yymmdd; empty gives empty.
std::string YymmddFromDate(std::string_view date);
// The day number of a yymmdd date, without leap days by month; yy 00-49 is
// 2000-2049, 50-99 is 1950-1999. Blank or all zeros gives 0.
int32_t DayNumber(std::string_view yymmdd);

// Steps both kinds share (pcboard_sys.cpp and pcboard_dat.cpp); `kind` is the
// drop-file kind, 1 or 2, and picks the fields its column of the layout names.

// Keeps the PCBOARD.SYS bytes as read: the record made whole, and what follows it.
void KeepPcboardSys(std::string_view bytes);
// Takes the PCBOARD.SYS fields from the kept record; a blank connect speed ends
// the program at once, silently.
void TakePcboardSysFields(int kind);
// The kept PCBOARD.SYS record with the writer's fields put in.
std::string PcboardSysForWrite(int kind);
// Reads the caller's record from the user file, keeps it and takes its fields.
void ReadUserFileRecord(int kind);
// The kept user record with the writers' fields put in.
std::string UserRecordForWrite();
// Writes the host's files back: every (path, bytes) replacement, then the user
// record in place, touching no other byte of the user file. A failure at any
// step leaves every file as the host wrote it.
void WriteHostFiles(const std::string& user_record,
                    const std::vector<std::pair<std::string, std::string>>& replacements);

}  // namespace kestrel::pcb
