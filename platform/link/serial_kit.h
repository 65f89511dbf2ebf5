#pragma once
// The serial kit: the caller link. One LinkDriver, chosen once when the link is
// first opened from KESTREL_COM<N> (a terminal device path, fd:K or fd:IN:OUT,
// stdio or tcp:HOST:PORT, with an optional ",telnet"), carries the bytes.
//
// State owned here: the driver, whether the link is open (and ever was), the
// received bytes not yet read (and whether the line may hold more), the output
// gathered for the caller and not yet written, the carrier-loss trap (handler,
// armed, an event waiting for its operation to return, the handler running) and
// the host's hang-up flag, which the SIGHUP/SIGTERM handler sets and announces
// on a pipe the idle wait watches, and the caller wait limit (how long a write
// may wait for a caller who does not read, and whether one has given up). The event is noted inside SendToCaller,
// FlushCallerOutput or CallerByteWaiting and handled as their last step, after
// their own work; one raised while the handler runs is not handled again.
//
// Output is gathered: SendToCaller only appends, and FlushCallerOutput writes
// it all at once. It runs before every wait and pause of the clock, before a
// driver or shell runs, when the link closes and when the process ends, so a
// whole screen leaves in one write and the caller still sees every byte in order.
// The carrier rides on the idle wait: a hang-up event on the link's descriptors
// is noted there, and until the next pause or wait the line counts as tested.
// Only a line without hang-up events (CLOCAL) is asked, and the wait wakes once
// a second for it.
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
  // True when the far side's hang-up shows as a poll event on WaitFd or OutFd:
  // right after an idle wait the carrier is then known without a test.
  virtual bool HangsUp() { return true; }
  virtual int WaitFd() = 0;                          // for the idle wait; -1 none
  virtual int InFd() { return -1; }                  // a driver program's standard input
  virtual int OutFd() { return -1; }                 // and output
  virtual uint16_t FossilStatus() { return 0; }      // 0x1954 when a FOSSIL answered
  // The idle re-open: the link's settings applied again, nothing closed; false
  // when the link has failed.
  virtual bool Reapply() { return Carrier(); }
  // True when the link changes bytes on their way (telnet, UTF-8): a driver
  // program then talks through the door's relay, not on the descriptor.
  virtual bool Transforms() { return false; }
  // A driver's bytes: framed as the link must (telnet), otherwise untouched.
  virtual bool SendRaw(std::string_view bytes) { return Send(bytes); }
  virtual int ReceiveRaw(uint8_t* buf, int max) { return Receive(buf, max); }
};

// The driver for a port: from KESTREL_COM<port> (else the link the drop file
// named, else /dev/ttyS<port-1>), or
// the standard streams in FOSSIL mode. Never null; opening it may still fail.
std::unique_ptr<LinkDriver> MakeLinkDriver(int com_port, bool fossil_mode);

// Notes the descriptors open as the process starts (main calls it first): only
// those can be an inherited link (fd:K, stdio); any other is no link at all.
void NoteInheritedDescriptors();

// Replaces the driver choice (tests install a scripted link here).
void UseLinkDriver(std::unique_ptr<LinkDriver> driver);

// Opens the link on `com_port`. False when it cannot be opened. In FOSSIL mode
// `fossil_status` gets the driver's answer word. `irq_line` means nothing here.
// The link's descriptor joins the idle wait; the end of the process closes it.
bool KitOpen(int com_port, int fossil_mode, int irq_line, uint16_t& fossil_status);
void CloseLink();          // the terminal's modes as found; the descriptor leaves the idle wait
bool LinkIsOpen();
// The idle re-open: re-applies the open link's settings; false when it failed.
bool ReapplyLink();

// A caller who stops reading is timed out like a silent one: a write of the
// gathered output waits for room at most `ms_left()` ms (asked as the write
// begins; below 0, no limit), and once that has passed what is gathered is
// dropped, every later text too, and `on_passed` runs after the operation, as
// the carrier-loss handler does (it ends the call), and like it only while the
// carrier trap is armed.
void SetCallerWaitLimit(int64_t (*ms_left)(), void (*on_passed)());

void SendToCaller(std::string_view text);  // gathered; a caller known gone raises the event
// Writes what was gathered, waiting for room at most until the caller wait
// limit; a gone caller raises the event.
void FlushCallerOutput();
bool CallerByteWaiting();  // false and the event raised when the carrier is off
int ReadCallerByte();      // 0 when nothing is waiting; reads the line only when it may hold input
void PurgeCallerInput();   // buffered and already arrived bytes
bool CarrierLost();        // false when the link was never opened; never raises

// The carrier-loss event. While armed, a raised event runs `handler` once the
// link operation that raised it has returned; not again while the handler runs.
void ArmCarrierTrap(void (*handler)());
void DisarmCarrierTrap();
// The host's hang-up (SIGHUP, SIGTERM): the carrier counts as lost from now on.
void NoteHangupSignal();
// True once SIGHUP or SIGTERM came, on a local call too: the call is to end
// (a driver blocked in a write gives up too).
bool HangupNoted();
// SIGHUP and SIGTERM note the hang-up, at any moment of the call; SIGPIPE is
// ignored, so a gone peer is a carrier loss; SIGCHLD is set to its default, so
// a driver's exit status is seen whatever the host left it as.
void InstallHangupSignals();

// The link's descriptors for a driver program's standard input and output; -1 none.
int LinkInFd();
int LinkOutFd();

void ResetSerialKit();     // tests

}  // namespace kestrel
