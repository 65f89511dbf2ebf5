#pragma once
// The serial kit: the caller link. One LinkDriver, chosen once when the link is
// first opened from KESTREL_COM<N> (a terminal device path, fd:K, stdio or
// tcp:HOST:PORT, with an optional ",telnet"), carries the bytes; the kit keeps the
// received bytes, tests the carrier and raises the carrier-loss event. The event
// is only noted inside an operation and handled when the operation has returned.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrel {

class LinkDriver {
 public:
  virtual ~LinkDriver() = default;
  virtual bool Open() = 0;                           // false: the link cannot be opened
  virtual void Close() = 0;                          // hands the line back as found
  virtual bool Send(std::string_view bytes) = 0;     // false: the far side is gone
  virtual int Receive(uint8_t* buf, int max) = 0;    // never waits; 0 none, -1 far side gone
  virtual bool Carrier() = 0;
  virtual int WaitFd() = 0;                          // for the idle wait; -1 none
  virtual int InFd() { return -1; }                  // a driver program's standard input
  virtual int OutFd() { return -1; }                 // and output
  virtual uint16_t FossilStatus() { return 0; }      // 0x1954 when a FOSSIL answered
};

// The driver for a port: from KESTREL_COM<port> (default /dev/ttyS<port-1>), or
// the standard streams in FOSSIL mode. Never null; opening it may still fail.
std::unique_ptr<LinkDriver> MakeLinkDriver(int com_port, bool fossil_mode);

// Replaces the driver choice (tests install a scripted link here).
void UseLinkDriver(std::unique_ptr<LinkDriver> driver);

// Opens the link on `com_port`. False when it cannot be opened. In FOSSIL mode
// `fossil_status` gets the driver's answer word.
bool KitOpen(int com_port, int fossil_mode, int irq_line, uint16_t& fossil_status);
void CloseLink();
bool LinkIsOpen();

void SendToCaller(std::string_view text);
bool CallerByteWaiting();
int ReadCallerByte();      // 0 when nothing is waiting
void PurgeCallerInput();
bool CarrierLost();        // false when the link was never opened

// The carrier-loss event. While armed, a raised event runs `handler` once the
// link operation that raised it has returned; not again while the handler runs.
void ArmCarrierTrap(void (*handler)());
void DisarmCarrierTrap();
// The host's hang-up (SIGHUP, SIGTERM): the carrier counts as lost from now on.
void NoteHangupSignal();
void InstallHangupSignals();

// The link's descriptors for a driver program's standard input and output; -1 none.
int LinkInFd();
int LinkOutFd();

void ResetSerialKit();     // tests

}  // namespace kestrel
