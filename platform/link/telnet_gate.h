#pragma once
// What of a telnet client's stream may reach the telnet library. A
// subnegotiation of an option neither side agreed to, or one longer than any the
// door takes, is held back whole, up to its IAC SE, so its bytes never become
// caller input or a driver's, and compression can never be switched on by a
// caller who sends its start marker unasked. Everything else passes unchanged.
// Pure data: the link's telnet layer feeds it and tells it what was agreed.
//
// State: where in the telnet framing the last byte left off, the subnegotiation
// held so far, and the options agreed in each direction.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

class TelnetGate {
 public:
  // No option the door agrees to is subnegotiated at all; a terminal type or a
  // window size fits this many times over.
  static constexpr size_t kLongestSubnegotiation = 256;

  // The bytes of `raw` that may go on, appended to `out`.
  void Filter(std::string_view raw, std::string& out);
  // An option switched on or off in one direction, as the negotiation settled it.
  void SetAgreed(uint8_t option, bool ours, bool on);
  bool Agreed(uint8_t option) const;

 private:
  enum class Where { kData, kIac, kOption, kSbOption, kSb, kSbIac };
  void EndSubnegotiation(std::string& out);

  Where where_ = Where::kData;
  std::string held_;  // IAC SB, the option, and the body as far as it came
  bool dropping_ = false;
  bool ours_[256] = {};
  bool theirs_[256] = {};
};

}  // namespace kestrel
