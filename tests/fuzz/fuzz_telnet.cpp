// The telnet layer against any client bytes. Header: one byte of flags (bit 0:
// read as a driver's bytes, bit 1: some options agreed at the gate), one byte
// that sets the size of the pieces the bytes arrive in and how much each read
// takes. Whatever arrives, what the door takes as input is what telnet says is
// data (a driver's bytes: no longer than what came), comes out the same however
// the bytes were cut, and the gate lets through
// no subnegotiation of an option not agreed and none longer than it allows.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/link/link_drivers.h"
#include "platform/link/telnet_gate.h"

namespace kestrel {
namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

// The client's end: the bytes in the pieces given, and what the door answered.
class Pieces : public LinkDriver {
 public:
  bool Open() override { return true; }
  void Close() override {}
  bool Send(std::string_view bytes) override {
    answers.append(bytes);
    return true;
  }
  int Receive(uint8_t* buf, int max) override {
    if (pieces.empty()) return 0;
    std::string& p = pieces.front();
    int n = 0;
    while (n < max && n < static_cast<int>(p.size())) {
      buf[n] = static_cast<uint8_t>(p[static_cast<size_t>(n)]);
      ++n;
    }
    p.erase(0, static_cast<size_t>(n));
    if (p.empty()) pieces.pop_front();
    return n;
  }
  bool Carrier() override { return true; }
  int WaitFd() override { return -1; }

  std::deque<std::string> pieces;
  std::string answers;
};

// What the door reads from `bytes` cut into pieces of `piece` bytes, `take` at a time.
std::string Decoded(std::string_view bytes, size_t piece, int take, bool raw) {
  auto inner = std::make_unique<Pieces>();
  Pieces* client = inner.get();
  for (size_t at = 0; at < bytes.size(); at += piece) client->pieces.emplace_back(bytes.substr(at, piece));
  std::unique_ptr<LinkDriver> link = MakeTelnetLink(std::move(inner));
  FUZZ_CHECK(link->Open());
  std::string got;
  uint8_t buf[64];
  // A read that gives nothing while pieces are left is one that took a command.
  for (int idle = 0; idle < 2;) {
    int n = raw ? link->ReceiveRaw(buf, take) : link->Receive(buf, take);
    FUZZ_CHECK(n >= 0 && n <= take);
    got.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    idle = n == 0 && client->pieces.empty() ? idle + 1 : 0;
  }
  return got;
}

// The caller's input as telnet defines it, written apart from the layer: every
// command taken out, a subnegotiation whole (to its IAC SE, or to the next
// command that breaks it), IAC IAC as one 0xFF, then CR NUL and CR LF as CR.
std::string Expected(std::string_view bytes) {
  std::string data;
  enum { kData, kIacSeen, kOption, kSbOption, kSbBody, kSbIac } at = kData;
  for (char ch : bytes) {
    const uint8_t b = static_cast<uint8_t>(ch);
    switch (at) {
      case kData:
        if (b == kIac) at = kIacSeen;
        else data.push_back(ch);
        break;
      case kIacSeen:
        if (b == kIac) data.push_back(ch);
        at = b == kIac ? kData : b == kSb ? kSbOption : (b >= kWill && b <= kDont) ? kOption : kData;
        break;
      case kOption:
      case kSbOption:
        at = at == kOption ? kData : kSbBody;
        break;
      case kSbBody:
        if (b == kIac) at = kSbIac;
        break;
      case kSbIac:
        at = b == kIac ? kSbBody : b == kSe ? kData : b == kSb ? kSbOption : (b >= kWill && b <= kDont) ? kOption : kData;
        break;
    }
  }
  std::string input;
  bool after_cr = false;
  for (char c : data) {
    if (after_cr && (c == '\0' || c == '\n')) {
      after_cr = false;
      continue;
    }
    after_cr = c == '\r';
    input.push_back(c);
  }
  return input;
}

// Every subnegotiation in the gate's output is of an agreed option and fits.
void CheckSubnegotiations(std::string_view out, const TelnetGate& gate) {
  for (size_t i = 0; i < out.size(); ++i) {
    if (static_cast<uint8_t>(out[i]) != kIac) continue;
    FUZZ_CHECK(i + 1 < out.size());  // an IAC the gate passed has its command behind it
    const uint8_t cmd = static_cast<uint8_t>(out[++i]);
    if (cmd >= kWill && cmd <= kDont) {
      if (i + 1 < out.size()) ++i;
    } else if (cmd == kSb) {
      FUZZ_CHECK(i + 1 < out.size());
      FUZZ_CHECK(gate.Agreed(static_cast<uint8_t>(out[i + 1])));
      size_t se = i + 2, body = 0;
      for (;; ++se, ++body) {
        FUZZ_CHECK(se + 1 < out.size());  // passed whole, its IAC SE included
        if (static_cast<uint8_t>(out[se]) == kIac) {
          if (static_cast<uint8_t>(out[se + 1]) == kSe) break;
          FUZZ_CHECK(static_cast<uint8_t>(out[se + 1]) == kIac);
          ++se;
        }
      }
      FUZZ_CHECK(body <= 2 * TelnetGate::kLongestSubnegotiation);
      i = se + 1;
    }
  }
}

std::string Gated(std::string_view bytes, size_t piece, bool agreed) {
  TelnetGate gate;
  if (agreed)
    for (uint8_t option : {24, 31, 85, 86}) gate.SetAgreed(option, option % 2 == 0, true);
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += piece) gate.Filter(bytes.substr(at, piece), out);
  // What is held is a subnegotiation not yet ended, or a lone IAC: not in `out`.
  gate.Filter(std::string("\xff\xf0", 2), out);  // ends whatever is open
  CheckSubnegotiations(out, gate);
  FUZZ_CHECK(!gate.Agreed(85) && !gate.Agreed(86));
  return out;
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t sizes = in.Byte();
  const std::string_view bytes = in.Rest();
  const bool raw = flags & 1, agreed = flags & 2;
  const size_t piece = (sizes & 0x3F) + 1;
  const int take = (sizes >> 6) * 15 + 1;

  const std::string whole = Decoded(bytes, bytes.size() + 1, 64, raw);
  FUZZ_CHECK(whole.size() <= bytes.size());
  // Nothing inflated, nothing of a subnegotiation, nothing of a command.
  if (!raw) FUZZ_CHECK(whole == Expected(bytes));
  FUZZ_CHECK(Decoded(bytes, piece, take, raw) == whole);
  FUZZ_CHECK(Decoded(bytes, 1, 1, raw) == whole);

  const std::string gated = Gated(bytes, bytes.size() + 1, agreed);
  FUZZ_CHECK(Gated(bytes, piece, agreed) == gated);
  FUZZ_CHECK(Gated(bytes, 1, agreed) == gated);
  return 0;
}
