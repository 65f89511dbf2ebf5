#pragma once
// The caller's side of telnet, as a client speaks it: agrees to BINARY both ways
// and to the door's ECHO and SGA, refuses anything else, answers each request
// once, takes the door's commands out and IAC IAC apart, and doubles its own
// 0xFF. Written apart from the door's telnet layer, so each checks the other.
#include <string>
#include <string_view>

namespace kestrel::testing {

class TelnetCaller {
 public:
  // The door's bytes in (any split); its data out. Answers go to `replies`.
  std::string FromDoor(std::string_view raw);
  // The caller's data out: 0xFF doubled.
  static std::string ToDoor(std::string_view data);

  std::string replies;
  bool door_sends_binary = false;  // the door's WILL BINARY was agreed
  bool door_takes_binary = false;  // the door's DO BINARY was agreed

 private:
  void Reply(unsigned char verb, unsigned char option);
  void Answer(unsigned char verb, unsigned char option);

  enum State { kData, kCommand, kOption, kSub, kSubIac } state_ = kData;
  unsigned char verb_ = 0;
  bool mine_[256] = {};
  bool theirs_[256] = {};
};

}  // namespace kestrel::testing
