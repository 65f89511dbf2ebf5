#pragma once
// One caller link's operations, chosen once when the link is first opened: the
// serial kit moves the caller's bytes through them, and the drivers behind it
// (descriptor, TCP, telnet, UTF-8) implement them. No state.
#include <cstdint>
#include <string_view>

namespace kestrel {

// What a FOSSIL driver answers when it is there.
inline constexpr uint16_t kFossilSignature = 0x1954;

class LinkDriver {
 public:
  virtual ~LinkDriver() = default;
  // False: the link cannot be opened. A TCP link waits for its connection, at
  // most ten seconds.
  virtual bool Open() = 0;
  virtual void Close() = 0;                          // hands the line back as found
  // Blocks until the bytes are written: a line without room is waited on until
  // SendDeadlineMs() (the caller wait limit, or a driver's run's deadline) or
  // the host's hang-up. False: the far side is gone, or the deadline passed.
  virtual bool Send(std::string_view bytes) = 0;
  virtual int Receive(uint8_t* buf, int max) = 0;    // never waits; 0 none, -1 far side gone
  virtual bool Carrier() = 0;
  // True when the far side's hang-up shows as a poll event on WaitFd or OutFd:
  // right after an idle wait the carrier is then known without a test.
  virtual bool HangsUp() { return true; }
  virtual int WaitFd() = 0;                          // for the idle wait; -1 none
  virtual int InFd() { return -1; }                  // a driver program's standard input
  virtual int OutFd() { return -1; }                 // and output
  virtual uint16_t FossilStatus() { return 0; }      // kFossilSignature when a FOSSIL answered
  // The idle re-open: the link's settings applied again, nothing closed; false
  // when the link has failed.
  virtual bool Reapply() { return Carrier(); }
  // True when the link changes bytes on their way (telnet, UTF-8): a driver
  // program then talks through the door's relay, not on the descriptor.
  virtual bool Transforms() { return false; }
  // A driver's bytes: framed as the link must (telnet), otherwise untouched;
  // SendRaw waits as Send does.
  virtual bool SendRaw(std::string_view bytes) { return Send(bytes); }
  virtual int ReceiveRaw(uint8_t* buf, int max) { return Receive(buf, max); }
};

}  // namespace kestrel
