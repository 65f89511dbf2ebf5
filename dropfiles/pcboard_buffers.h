#pragma once
// The three PCBoard records kept from start-up, so that every byte a writer does
// not name goes back as it was read. The readers fill them, the writers change
// the fields they name in a copy and write that back; ResetPcboardBuffers
// (dropfiles.h) forgets them.
#include <string>

namespace kestrel {

struct PcboardBuffers {
  std::string pcboard_sys;       // 128 bytes
  std::string pcboard_sys_rest;  // whatever the host put after the record, written back as read
  std::string users_sys;         // 258 or 285 bytes, by users_sys_version
  std::string users_sys_rest;    // the host's bytes after the USERS.SYS record
  std::string user_record;       // 400 bytes of the caller's record in the user file
  // The user file held the caller's record at start-up. A record that was not
  // there is not written: the file is shared and the door adds no records to it.
  bool user_record_found = false;
};
extern PcboardBuffers pcboard_buffers;

}  // namespace kestrel
