#pragma once
// The caller record: everything the drop file told the door about the caller and
// the call, and the time accounting kept during the call. One instance, `caller`,
// for the whole run; every part reads and assigns its fields directly.
//
// Numbers that a text drop file carries only to be written back (or shown) are
// kept at 64 bits, so a host's "unlimited" count comes back with the same digits.
// The numbers the door computes with keep their 16- or 32-bit range (ToInt16 and
// ToInt32 raise error 6 beyond it).
//
// Also here: the framework values that every layer reads (door name, board name,
// command tail ...), in `fw`.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

struct CallerRecord {
  // Caller identity and account.
  std::string user_name, first_name, last_name, alias, city, home_phone, data_phone;
  std::string password, birth_date;
  int64_t user_record = 0;
  int32_t security_level = 0;
  int64_t times_on = 0;
  std::string last_call_date, last_call_stamp, last_scan_date, expert_mode, default_protocol;
  int64_t page_length = 0;
  std::string expiration_date;
  int64_t last_conference = 0;
  std::string conference_exited, conferences, user_comment;
  int64_t uploads = 0, downloads = 0, upload_kbytes = 0, download_kbytes = 0;
  int64_t today_kbytes = 0, daily_kbyte_limit = 0, today_files = 0, daily_file_limit = 0;
  int64_t today_bytes = 0, total_download_bytes = 0, total_upload_bytes = 0;
  int64_t download_allowance = 0;
  int64_t delete_flag = 0, messages_left = 0, messages_read = 0, doors_opened = 0;
  int64_t time_credits = 0, elapsed_time_on = 0;

  // The link to the caller.
  int16_t com_port = 0;
  std::string com_port_text, connect_speed, locked_speed, baud_line;
  std::string doorsys_line2;        // DOOR.SYS connect speed as read, written back as is
  int64_t data_bits = 0;
  int16_t local_mode = 0;           // 1 local, 0 remote (not a -1 flag)
  int16_t error_correcting = 0;     // any nonzero value means yes
  std::string connect_string;
  int16_t node_number = 0;

  // Local screen and terminal.
  int16_t local_display = 0;        // -1 shows the call on the sysop's screen
  int16_t printer_on = 0, page_bell = 0, caller_alarm = 0;
  std::string graphics_text;
  int16_t ansi_mode = 0, ansi_detected = 0;
  std::string ansi_ng_text;
  int64_t default_color = 0;

  // Time.
  int16_t time_left_entry = 0;
  std::string seconds_left_text, logon_time;
  int16_t logon_minute = 0;
  int32_t logon_second = 0;
  int16_t minutes_used = 0, minutes_left = 0, door_minutes = 0;
  int16_t time_allowed = 0;
  std::string event_time, last_call_time;
  int16_t time_adjust = 0;
  int16_t door_start_minute = 0;

  // Drop-file bookkeeping.
  std::string drop_file_path;
  std::vector<std::string> drop_file_lines;  // a text drop file as read, untrimmed, to keep its lines past the table
  int16_t drop_file_kind = 0;
  std::string bbs_name, sysop_first_name, sysop_last_name, sysop_name, main_dir, gen_dir;
  std::string record_locking_text;
  std::string host_software;        // DOOR32.SYS line 4: the host's name and version

  // PCBoard extras.
  std::string pcb_sysop_flag, pcb_node_chat, pcb_language, pcb_users_path;
  int16_t users_sys_version = 0;

  // Format-private lines, held only to be written back unchanged.
  std::string callinfo_line10, callinfo_line16, callinfo_line24, callinfo_line27;
  std::string callinfo_line28, callinfo_line32, callinfo_line34, callinfo_line36, logon_stamp;
  std::string dorinfo_line13;
  std::string sfdoors_line8, sfdoors_line9, sfdoors_ansi_text, sfdoors_line16, sfdoors_line17;
  std::string sfdoors_line18, sfdoors_line19, sfdoors_line20, sfdoors_line22, sfdoors_line23;
  std::string sfdoors_line25;
  std::string userinfo_line9, userinfo_line11, userinfo_line12, userinfo_line13;
  std::string userinfo_line16, userinfo_line17, userinfo_line18;
  std::string tribbs_line15;
};

// The drop-file kinds (`drop_file_kind`).
enum DropFileKind : int16_t {
  kNoDropFile = 0,
  kPcboardSys = 1,
  kUsersSys = 2,
  kDoorSys = 3,
  kCallinfoBbs = 4,
  kDorinfoDef = 6,
  kSfdoorsDat = 7,
  kUserinfoDat = 8,
  kGtuserBbs = 9,
  kTribbsSys = 10,
  kDoor32Sys = 11,  // never written back
};

// The framework values: set by the door before start-up, and by start-up.
struct FrameworkValues {
  std::string door_name;            // set by the door
  std::string door_version;
  int16_t keyboard_timeout = 0;
  std::string board_name;           // set by start-up
  std::string cfg_sysop_first_name, cfg_sysop_last_name, cfg_sysop_name;
  std::string command_tail;         // upper case, without the program name
  int16_t irq_line = 0;
  int16_t fossil_mode = 0;
  uint16_t fossil_status = 0;
  int32_t last_key_time = 0;
};

extern CallerRecord caller;
extern FrameworkValues fw;

// Both back to their start values (tests).
void ResetCallerRecord();

}  // namespace kestrel
