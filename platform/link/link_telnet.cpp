// The telnet layer over any link. The client's option negotiation is answered or
// refused here and never reaches the input; 0xFF is doubled out and undoubled in;
// CR LF and CR NUL end a line as a single CR, as a caller's Enter key means.
// A driver's bytes (SendRaw, ReceiveRaw) get the framing alone: IAC escaped out,
// commands taken out of what comes in, no line-end folding in binary mode.
// Every byte from the client passes the gate first, so a subnegotiation the door
// never agreed to, or one that never fits, reaches neither the library nor the input.
#include <cstddef>
#include <cstdio>

#include <libtelnet.h>

#include <string>

#include "platform/link/link_drivers.h"
#include "platform/link/telnet_gate.h"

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

class TelnetLink : public LayeredLink {
 public:
  using LayeredLink::LayeredLink;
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
      // Binary both ways from the start, so a driver's 8-bit data and the CP437
      // art pass whole; asked now, it is settled before any driver runs.
      telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
      telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
      Flush();  // a peer already gone shows as a lost carrier
    }
    return true;
  }

  bool Send(std::string_view bytes) override {
    telnet_send(telnet_, bytes.data(), bytes.size());
    return Flush();
  }

  int Receive(uint8_t* buf, int max) override {
    raw_ = false;
    return Decode(buf, max);
  }

  int ReceiveRaw(uint8_t* buf, int max) override {
    raw_ = true;
    int n = Decode(buf, max);
    raw_ = false;
    return n;
  }

 private:
  size_t Waiting() const { return decoded_.size() - head_; }

  int Decode(uint8_t* buf, int max) {
    if (Waiting() == 0) {
      uint8_t raw[4096];
      int n = inner_->Receive(raw, static_cast<int>(sizeof raw));
      if (n < 0) return -1;
      if (n > 0) {
        passed_.clear();
        gate_.Filter(std::string_view(reinterpret_cast<const char*>(raw), static_cast<size_t>(n)), passed_);
        if (!passed_.empty()) telnet_recv(telnet_, passed_.data(), passed_.size());
        Flush();  // the answers to any negotiation in what just came
      }
    }
    int give = 0;
    while (give < max && Waiting() > 0) buf[give++] = static_cast<uint8_t>(decoded_[head_++]);
    return give;
  }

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
    if (raw_ && remote_binary_) {
      decoded_.append(data, size);
      after_cr_ = false;
      return;
    }
    for (size_t i = 0; i < size; ++i) {
      char c = data[i];
      // Outside binary mode a client sends a lone CR as CR NUL; a driver must
      // get the CR alone, and a CR LF is two bytes of its data.
      if (after_cr_ && (c == '\0' || (c == '\n' && !raw_))) {
        after_cr_ = false;
        continue;
      }
      after_cr_ = c == '\r';
      decoded_.push_back(c);
    }
  }

  void TheirOption(unsigned char option, bool on) {
    gate_.SetAgreed(option, false, on);
    if (option == TELNET_TELOPT_BINARY) remote_binary_ = on;
  }

  static void OnEvent(telnet_t*, telnet_event_t* ev, void* user) {
    auto* self = static_cast<TelnetLink*>(user);
    if (ev->type == TELNET_EV_DATA)
      self->TakeData(ev->data.buffer, ev->data.size);
    else if (ev->type == TELNET_EV_SEND)
      self->pending_out_.append(ev->data.buffer, ev->data.size);
    else if (ev->type == TELNET_EV_WILL || ev->type == TELNET_EV_WONT)
      self->TheirOption(ev->neg.telopt, ev->type == TELNET_EV_WILL);
    else if (ev->type == TELNET_EV_DO || ev->type == TELNET_EV_DONT)
      self->gate_.SetAgreed(ev->neg.telopt, true, ev->type == TELNET_EV_DO);
    // Negotiation, commands and sub-negotiation are the protocol's own business.
  }

  telnet_t* telnet_ = nullptr;
  TelnetGate gate_;
  std::string passed_;  // what the gate let through of the last read
  std::string pending_out_;
  std::string decoded_;
  size_t head_ = 0;
  bool after_cr_ = false;
  bool raw_ = false;            // decoding a driver's bytes
  bool remote_binary_ = false;  // the client sends in binary mode
};

}  // namespace

std::unique_ptr<LinkDriver> MakeTelnetLink(std::unique_ptr<LinkDriver> inner) {
  return std::make_unique<TelnetLink>(std::move(inner));
}

}  // namespace kestrel
