#include "platform/link/telnet_gate.h"

namespace kestrel {
namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
// Compression in either form (the old and the new option) is never agreed:
// inflating what a caller sends costs the door whatever the caller chooses.
constexpr uint8_t kCompress = 85, kCompress2 = 86;

}  // namespace

void TelnetGate::SetAgreed(uint8_t option, bool ours, bool on) { (ours ? ours_ : theirs_)[option] = on; }

bool TelnetGate::Agreed(uint8_t option) const {
  if (option == kCompress || option == kCompress2) return false;
  return ours_[option] || theirs_[option];
}

void TelnetGate::EndSubnegotiation(std::string& out) {
  if (!dropping_) out += held_;
  held_.clear();
  dropping_ = false;
}

void TelnetGate::Filter(std::string_view raw, std::string& out) {
  for (char ch : raw) {
    const uint8_t b = static_cast<uint8_t>(ch);
    switch (where_) {
      case Where::kData:
        // An IAC waits for the byte after it: an SB is held, anything else passes.
        if (b == kIac)
          where_ = Where::kIac;
        else
          out.push_back(ch);
        break;
      case Where::kIac:
        if (b == kSb) {
          where_ = Where::kSbOption;
          break;
        }
        out.push_back(static_cast<char>(kIac));
        out.push_back(ch);
        where_ = b >= kWill && b <= kDont ? Where::kOption : Where::kData;
        break;
      case Where::kOption:
        out.push_back(ch);
        where_ = Where::kData;
        break;
      case Where::kSbOption:
        held_.assign({static_cast<char>(kIac), static_cast<char>(kSb), ch});
        dropping_ = !Agreed(b);
        where_ = Where::kSb;
        break;
      case Where::kSb:
        if (b == kIac) {
          where_ = Where::kSbIac;
          break;
        }
        if (held_.size() - 3 >= kLongestSubnegotiation) dropping_ = true;
        if (!dropping_) held_.push_back(ch);
        break;
      case Where::kSbIac:
        if (b == kIac) {  // a 0xFF of the body, still doubled
          if (held_.size() - 3 + 1 >= kLongestSubnegotiation) dropping_ = true;
          if (!dropping_) held_.append(2, static_cast<char>(kIac));
          where_ = Where::kSb;
        } else if (b == kSe) {
          if (!dropping_) held_.append({static_cast<char>(kIac), static_cast<char>(kSe)});
          EndSubnegotiation(out);
          where_ = Where::kData;
        } else {
          // Any other command ends a broken subnegotiation, which is dropped;
          // the command itself is read as one.
          dropping_ = true;
          EndSubnegotiation(out);
          where_ = Where::kIac;
          std::string_view again(&ch, 1);
          Filter(again, out);
        }
        break;
    }
  }
}

}  // namespace kestrel
