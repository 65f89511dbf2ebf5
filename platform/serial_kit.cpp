#include "platform/serial_kit.h"

#include <signal.h>

#include <csignal>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/link_drivers.h"
#include "platform/process.h"

namespace kestrel {
namespace {

struct KitState {
  std::unique_ptr<LinkDriver> driver;
  bool open = false;
  bool ever_opened = false;
  bool peer_gone = false;        // a receive or send met the closed far side
  std::string rx;                // received and not yet read, from rx_head on
  size_t rx_head = 0;
  void (*handler)() = nullptr;
  bool armed = false;
  bool pending = false;          // raised, waiting for its operation to return
  bool in_handler = false;
};

KitState& Kit() {
  static KitState kit;
  return kit;
}

// Written by the signal handlers, so only these two plain flags.
volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_link_ever_opened = 0;

extern "C" void OnHangupSignal(int sig) {
  // Before any link was opened there is no call to end in order: the signal
  // keeps its usual meaning (a local door must still stop on SIGTERM).
  if (!g_link_ever_opened) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  g_hangup = 1;
}

size_t Buffered() { return Kit().rx.size() - Kit().rx_head; }

// One read from the driver into the receive buffer; never raises.
void Pump() {
  KitState& k = Kit();
  if (!k.open) return;
  if (k.rx_head == k.rx.size()) {
    k.rx.clear();
    k.rx_head = 0;
  }
  uint8_t buf[4096];
  int n = k.driver->Receive(buf, static_cast<int>(sizeof buf));
  if (n > 0)
    k.rx.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  else if (n < 0)
    k.peer_gone = true;
}

bool CarrierOff() {
  KitState& k = Kit();
  return g_hangup || k.peer_gone || !k.driver->Carrier();
}

// Notes the event. A disarmed trap drops it; so does a handler already running,
// since its own goodbye path still sends to the gone caller.
void Raise() {
  if (Kit().armed && !Kit().in_handler) Kit().pending = true;
}

struct HandlerRun {
  HandlerRun() { Kit().in_handler = true; }
  ~HandlerRun() {
    Kit().in_handler = false;
  }
};

// The tail of every raising operation: its own work is done, so the handler
// runs after the operation, never inside it.
void DeliverPending() {
  KitState& k = Kit();
  if (k.pending && k.armed && k.handler && !k.in_handler) {
    k.pending = false;
    HandlerRun run;
    k.handler();
  }
}

void RestoreLinkAtEnd() { CloseLink(); }

}  // namespace

bool HangupNoted() { return g_hangup != 0; }

void UseLinkDriver(std::unique_ptr<LinkDriver> driver) {
  if (Kit().open) CloseLink();
  Kit().driver = std::move(driver);
}

bool KitOpen(int com_port, int fossil_mode, int /*irq_line: no meaning here*/,
             uint16_t& fossil_status) {
  KitState& k = Kit();
  if (k.open) CloseLink();
  if (!k.driver) k.driver = MakeLinkDriver(com_port, fossil_mode == 1);
  k.rx.clear();
  k.rx_head = 0;
  k.peer_gone = false;
  if (!k.driver->Open()) return false;
  k.open = true;
  k.ever_opened = true;
  g_link_ever_opened = 1;
  if (fossil_mode == 1) fossil_status = k.driver->FossilStatus();
  SetIdleSource(IdleSource::kLink, k.driver->WaitFd());
  AtEndProcess(RestoreLinkAtEnd);
  return true;
}

void CloseLink() {
  KitState& k = Kit();
  if (!k.open) return;
  k.open = false;
  SetIdleSource(IdleSource::kLink, -1);
  k.driver->Close();
  k.rx.clear();
  k.rx_head = 0;
}

bool LinkIsOpen() { return Kit().open; }

bool ReapplyLink() { return Kit().open && Kit().driver->Reapply(); }

LinkDriver* OpenLinkDriver() { return Kit().open ? Kit().driver.get() : nullptr; }

void SendToCaller(std::string_view text) {
  KitState& k = Kit();
  if (!k.open || text.empty()) return;
  if (CarrierOff()) {
    Raise();
  } else if (!k.driver->Send(text)) {
    k.peer_gone = true;  // the rest of the text is dropped
    Raise();
  }
  DeliverPending();
}

bool CallerByteWaiting() {
  KitState& k = Kit();
  if (!k.open) return false;
  bool waiting = false;
  if (CarrierOff()) {
    Raise();
  } else {
    if (Buffered() == 0) Pump();
    if (k.peer_gone && Buffered() == 0)
      Raise();
    else
      waiting = Buffered() > 0;
  }
  DeliverPending();
  return waiting;
}

int ReadCallerByte() {
  KitState& k = Kit();
  if (!k.open) return 0;
  if (Buffered() == 0) Pump();
  if (Buffered() == 0) return 0;
  return static_cast<uint8_t>(k.rx[k.rx_head++]);
}

void PurgeCallerInput() {
  KitState& k = Kit();
  k.rx.clear();
  k.rx_head = 0;
  if (!k.open) return;
  // Drain what has already arrived; bounded so a flood cannot hold us here.
  for (int i = 0; i < 64 && !k.peer_gone; ++i) {
    Pump();
    if (k.rx.empty()) break;
    k.rx.clear();
  }
  k.rx.clear();
  k.rx_head = 0;
}

bool CarrierLost() {
  KitState& k = Kit();
  if (!k.ever_opened) return false;
  if (!k.open) return g_hangup != 0;
  return CarrierOff();
}

void ArmCarrierTrap(void (*handler)()) {
  Kit().handler = handler;
  Kit().armed = true;
  Kit().pending = false;
}

void DisarmCarrierTrap() {
  Kit().armed = false;
  Kit().pending = false;
}

void NoteHangupSignal() { g_hangup = 1; }

void InstallHangupSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnHangupSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked write or wait must see the hang-up
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
}

int LinkInFd() { return Kit().open ? Kit().driver->InFd() : -1; }
int LinkOutFd() { return Kit().open ? Kit().driver->OutFd() : -1; }

void ResetSerialKit() {
  KitState& k = Kit();
  if (k.open) {
    k.open = false;
    k.driver->Close();
    SetIdleSource(IdleSource::kLink, -1);
  }
  k = KitState{};
  g_hangup = 0;
  g_link_ever_opened = 0;
}

}  // namespace kestrel
