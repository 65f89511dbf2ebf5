#include "framework/link.h"

#include "dropfiles/caller_record.h"
#include "framework/exit.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/link_value.h"
#include "screen/display.h"
#include "screen/utilities.h"

namespace kestrel {
namespace {

constexpr uint16_t kFossilSignature = 0x1954;
constexpr int kProbeAttempts = 2;
constexpr int kProbeWaitSeconds = 2;

// A FOSSIL link without a driver behind it cannot carry the call.
[[noreturn]] void FossilMissing() {
  Diagnose("/FD: the standard streams are no caller's link (closed, or the console's own terminal)");
  ClearScreen(0);
  DisplayText("Fossil driver not initialized!",
              {.fg = 12, .blink = 1, .row = 10, .col = 1, .new_line = 1, .centre = 1});
  WaitSeconds(5);
  ExitDoor("Y");
}

}  // namespace

void OpenLink() {
  bool opened = KitOpen(caller.com_port, fw.fossil_mode, fw.irq_line, fw.fossil_status);
  if (fw.fossil_mode == 1 && fw.fossil_status != kFossilSignature) FossilMissing();
  if (!opened) {
    // A link that never opened carries no caller: the sysop who started the
    // door on a terminal reads why there.
    SetStderrIsCallerLink(false);
    RaiseErrorBecause(kDeviceUnavailable, LinkOpenFailure());
  }
}

void LinkPause(int seconds, bool until_input) {
  console::Flush();
  const int64_t target = TickCount() + 18LL * seconds;
  while (TickCount() < target) {
    if (CarrierLost()) return;
    if (until_input && CallerByteWaiting()) return;
    TheClock().Sleep(20);
  }
}

void DetectAnsi() {
  NumberedPoint point(9903);
  if (caller.local_mode == 1) {
    caller.ansi_detected = -1;
    return;
  }
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    // A late report to the previous query must not count for this one.
    PurgeCallerInput();
    SendToCaller("\x1b[6n");
    LinkPause(kProbeWaitSeconds, false);
    while (CallerByteWaiting()) {
      if (ReadCallerByte() == '[') {
        caller.ansi_detected = -1;
        PurgeCallerInput();  // the rest of the cursor-position report
        return;
      }
    }
  }
}

int32_t ClockSeconds() {
  ClockReading r = TheClock().Now();
  return r.hour * 3600 + r.minute * 60 + r.second;
}

int32_t SecondsBetween(int32_t from, int32_t now) {
  int32_t span = now - from;
  return span < 0 ? span + 86400 : span;
}

int32_t ElapsedSeconds(int32_t from) { return SecondsBetween(from, ClockSeconds()); }

uint16_t KeyCode(std::string_view key) {
  unsigned first = key.size() > 0 ? static_cast<uint8_t>(key[0]) : 0;
  unsigned second = key.size() > 1 ? static_cast<uint8_t>(key[1]) : 0;
  return static_cast<uint16_t>(first + 256 * second);
}

}  // namespace kestrel
