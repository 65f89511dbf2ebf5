#pragma once
// The three PCBoard records kept from start-up, so that every byte a writer does
// not name goes back as it was read.
#include <string>

namespace kestrel {

struct PcboardBuffers {
  std::string pcboard_sys;   // 128 bytes
  std::string users_sys;     // the USERS.SYS header and record as read
  std::string user_record;   // 400 bytes of the caller's record in the user file
};
extern PcboardBuffers pcboard_buffers;

}  // namespace kestrel
