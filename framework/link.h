#pragma once
// The caller link as the framework uses it, and the clock and key primitives of
// the input loop. The byte operations themselves are the serial kit's
// (platform/link/serial_kit.h: SendToCaller, ReadCallerByte, CarrierLost ...).
// State: none of its own; OpenLink fills `fw.fossil_status`, DetectAnsi sets
// `caller.ansi_detected`.
#include <cstdint>
#include <string_view>

#include "platform/link/serial_kit.h"

namespace kestrel {

// A remote call's terminal on the standard streams, with no console named, may
// be the caller's own (a host's recipe without its stdio link): the diagnostics
// then go to the system log or KESTRL.LOG only, never onto the caller's screen.
bool StderrMayBeTheCallers();

// Opens the link on `com_port`; returns only when it is open. A link that cannot
// be opened is error 68; a FOSSIL test that fails ends the call.
void OpenLink();
// A pause counted in clock ticks as WaitSeconds counts them. A hang-up ends it
// at once (the caller's next operation sees it); with `until_input`, so does the
// caller's first byte, which stays for the input to take.
void LinkPause(int seconds, bool until_input);
// Probes the caller's terminal for ANSI (two attempts of 2 seconds).
void DetectAnsi();

int32_t ClockSeconds();                 // seconds since midnight
int32_t ElapsedSeconds(int32_t from);   // forward across midnight
// The same span between two clock values already read (the input loop reads once a pass).
int32_t SecondsBetween(int32_t from, int32_t now);
uint16_t KeyCode(std::string_view key); // first byte + 256 x second byte

}  // namespace kestrel
