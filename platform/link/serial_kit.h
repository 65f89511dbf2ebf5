#pragma once
// The serial kit: the caller link. One LinkDriver, chosen once when the link is
// first opened from KESTREL_COM<N> (a terminal device path, fd:K or fd:IN:OUT,
// stdio or tcp:HOST:PORT, with an optional ",telnet"), carries the bytes.
//
// State owned here: the driver, whether the link is open (and ever was), the
// received bytes not yet read (and whether the line may hold more), the output
// gathered for the caller and not yet written, and what the caller wait limit
// does once it has passed (the output dropped, its handler still to run).
// Whether the caller is still there, with the carrier-loss trap, is the
// CallerPresence's (caller_presence.h): the kit tells it what the wait and the
// line saw, and asks it. The event is raised inside SendToCaller,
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

#include "platform/link/caller_presence.h"
#include "platform/link/link_driver.h"

namespace kestrel {

// Notes the descriptors open as the process starts (main calls it first): only
// those can be an inherited link (fd:K, stdio); any other is no link at all.
// A door server's claim on its node (KeepInheritedClaim) is kept, and no link.
void NoteInheritedDescriptors();

// Replaces the driver choice (tests install a scripted link here).
void UseLinkDriver(std::unique_ptr<LinkDriver> driver);

// Opens the link on `com_port`. False when it cannot be opened. In FOSSIL mode
// `fossil_status` gets the driver's answer word. `irq_line` means nothing here.
// The link's descriptor joins the idle wait; the end of the process closes it.
// A TCP link waits for its connection, at most ten seconds.
bool KitOpen(int com_port, int fossil_mode, int irq_line, uint16_t& fossil_status);
// The terminal's modes as found; the descriptor leaves the idle wait. Writes
// what was gathered first, so it waits as FlushCallerOutput does.
void CloseLink();
bool LinkIsOpen();
// The kit's driver while the link is open, else null (for the driver relay).
LinkDriver* OpenLinkDriver();
// The idle re-open: re-applies the open link's settings; false when it failed.
bool ReapplyLink();

// A caller who stops reading is timed out like a silent one: a write of the
// gathered output waits for room at most `ms_left()` ms (asked as the write
// begins; below 0, no limit), and once that has passed what is gathered is
// dropped, every later text too, and `on_passed` runs after the operation, as
// the carrier-loss handler does (it ends the call), and like it only while the
// carrier trap is armed.
void SetCallerWaitLimit(int64_t (*ms_left)(), void (*on_passed)());

// Gathered; a caller known gone raises the event. Past 64 KiB gathered it
// writes them, waiting as FlushCallerOutput does.
void SendToCaller(std::string_view text);
// Writes what was gathered, waiting for room at most until the caller wait
// limit (or a driver's run's deadline) or the host's hang-up; a gone caller
// raises the event.
void FlushCallerOutput();
bool CallerByteWaiting();  // false and the event raised when the carrier is off
int ReadCallerByte();      // 0 when nothing is waiting; reads the line only when it may hold input
// Bytes already read from the line and not yet taken (a NUL among them reads as
// 0 too); never reads, never raises.
bool CallerInputBuffered();
void PurgeCallerInput();   // buffered and already arrived bytes
bool CarrierLost();        // false when the link was never opened; never raises

// The carrier-loss event. While armed, a raised event runs `handler` once the
// link operation that raised it has returned; not again while the handler runs.
void ArmCarrierTrap(void (*handler)());
void DisarmCarrierTrap();

// The link's descriptors for a driver program's standard input and output; -1 none.
int LinkInFd();
int LinkOutFd();

void ResetSerialKit();     // tests

}  // namespace kestrel
