// The telnet layer over any link. The client's option negotiation is answered or
// refused here and never reaches the input; 0xFF is doubled out and undoubled in;
// CR LF and CR NUL end a line as a single CR, as a caller's Enter key means.
#include <cstddef>
#include <cstdio>

#include <libtelnet.h>

#include <string>

#include "platform/link_drivers.h"

namespace kestrel {
namespace {

// The door echoes itself and reads single keys, so the server side echoes and
// suppresses go-ahead; binary both ways keeps the 8-bit CP437 art whole.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

class TelnetLink : public LinkDriver {
 public:
  explicit TelnetLink(std::unique_ptr<LinkDriver> inner) : inner_(std::move(inner)) {}
  ~TelnetLink() override {
    if (telnet_) telnet_free(telnet_);
  }

  bool Open() override {
    if (!inner_->Open()) return false;
    // The session outlives a close and open of the link, so it is set up once.
    if (!telnet_) {
      telnet_ = telnet_init(kOptions, &TelnetLink::OnEvent, 0, this);
      if (!telnet_) {
        inner_->Close();
        return false;
      }
      telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
      telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
      Flush();  // a peer already gone shows as a lost carrier
    }
    return true;
  }

  void Close() override { inner_->Close(); }

  bool Send(std::string_view bytes) override {
    telnet_send(telnet_, bytes.data(), bytes.size());
    return Flush();
  }

  int Receive(uint8_t* buf, int max) override {
    if (Waiting() == 0) {
      uint8_t raw[4096];
      int n = inner_->Receive(raw, static_cast<int>(sizeof raw));
      if (n < 0) return -1;
      if (n > 0) {
        telnet_recv(telnet_, reinterpret_cast<const char*>(raw), static_cast<size_t>(n));
        Flush();  // the answers to any negotiation in what just came
      }
    }
    int give = 0;
    while (give < max && Waiting() > 0) buf[give++] = static_cast<uint8_t>(decoded_[head_++]);
    return give;
  }

  bool Carrier() override { return inner_->Carrier(); }
  bool HangsUp() override { return inner_->HangsUp(); }
  int WaitFd() override { return inner_->WaitFd(); }
  int InFd() override { return inner_->InFd(); }
  int OutFd() override { return inner_->OutFd(); }
  uint16_t FossilStatus() override { return inner_->FossilStatus(); }

 private:
  size_t Waiting() const { return decoded_.size() - head_; }

  bool Flush() {
    if (pending_out_.empty()) return true;
    bool ok = inner_->Send(pending_out_);
    pending_out_.clear();
    return ok;
  }

  void TakeData(const char* data, size_t size) {
    if (head_ == decoded_.size()) {
      decoded_.clear();
      head_ = 0;
    }
    for (size_t i = 0; i < size; ++i) {
      char c = data[i];
      if (after_cr_ && (c == '\n' || c == '\0')) {
        after_cr_ = false;
        continue;
      }
      after_cr_ = c == '\r';
      decoded_.push_back(c);
    }
  }

  static void OnEvent(telnet_t*, telnet_event_t* ev, void* user) {
    auto* self = static_cast<TelnetLink*>(user);
    if (ev->type == TELNET_EV_DATA)
      self->TakeData(ev->data.buffer, ev->data.size);
    else if (ev->type == TELNET_EV_SEND)
      self->pending_out_.append(ev->data.buffer, ev->data.size);
    // Negotiation, commands and sub-negotiation are the protocol's own business.
  }

  std::unique_ptr<LinkDriver> inner_;
  telnet_t* telnet_ = nullptr;
  std::string pending_out_;
  std::string decoded_;
  size_t head_ = 0;
  bool after_cr_ = false;
};

}  // namespace

std::unique_ptr<LinkDriver> MakeTelnetLink(std::unique_ptr<LinkDriver> inner) {
  return std::make_unique<TelnetLink>(std::move(inner));
}

}  // namespace kestrel
