// The UTF-8 layer over any link: the door's CP437 text goes out as UTF-8 and the
// caller's UTF-8 comes in as CP437 bytes. A driver's bytes (SendRaw, ReceiveRaw)
// pass untouched; only the framing below (telnet) applies to them.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/link/link_drivers.h"
#include "platform/link/utf8.h"

namespace kestrel {
namespace {

class Utf8Link : public LayeredLink {
 public:
  using LayeredLink::LayeredLink;

  bool Send(std::string_view bytes) override { return inner_->Send(Cp437ToUtf8(bytes)); }

  int Receive(uint8_t* buf, int max) override {
    if (max <= 0) return 0;
    if (decoded_.empty()) {
      uint8_t raw[4096];
      int n = inner_->Receive(raw, static_cast<int>(sizeof raw));
      if (n < 0) return -1;
      decoder_.Feed(std::string_view(reinterpret_cast<const char*>(raw), static_cast<size_t>(n)),
                    decoded_);
    }
    size_t give = std::min(decoded_.size(), static_cast<size_t>(max));
    std::memcpy(buf, decoded_.data(), give);
    decoded_.erase(0, give);
    return static_cast<int>(give);
  }

  bool SendRaw(std::string_view bytes) override { return inner_->SendRaw(bytes); }
  int ReceiveRaw(uint8_t* buf, int max) override { return inner_->ReceiveRaw(buf, max); }

 private:
  Utf8Decoder decoder_;
  std::string decoded_;  // CP437 bytes not yet handed on
};

}  // namespace

std::unique_ptr<LinkDriver> MakeUtf8Link(std::unique_ptr<LinkDriver> inner) {
  return std::make_unique<Utf8Link>(std::move(inner));
}

}  // namespace kestrel
