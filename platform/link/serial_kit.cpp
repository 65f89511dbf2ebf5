#include "platform/link/serial_kit.h"

#include <poll.h>

#include <string>
#include <utility>

#include "platform/link/link_drivers.h"
#include "platform/system/clock.h"
#include "platform/system/diagnostics.h"
#include "platform/system/process.h"

namespace kestrel {
namespace {

struct KitState {
  std::unique_ptr<LinkDriver> driver;
  bool open = false;
  bool ever_opened = false;
  std::string rx;                // received and not yet read, from rx_head on
  size_t rx_head = 0;
  bool may_have_input = true;    // the line may hold unread bytes: worth a read
  bool watched = false;          // the idle wait tells when input comes
  std::string tx;                // gathered for the caller, not yet written
  // The caller wait limit's end: the deadline itself is the presence's.
  void (*on_wait_passed)() = nullptr;
  bool stalled = false;          // the caller took no output in time: output is dropped
  bool stall_pending = false;    // its handler is still to run
  bool in_stall_handler = false;
};

KitState& Kit() {
  static KitState kit;
  return kit;
}

// A screen is a few kilobytes; past this much a pass writes what it has gathered.
constexpr size_t kGatherLimit = 64 * 1024;
CallerPresence& Presence() { return ThePresence(); }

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
    Presence().NotePeerGone();
  // A short read took all there was; the idle wait says when more comes.
  k.may_have_input = !k.watched || n == static_cast<int>(sizeof buf);
}

bool CarrierOff() { return Presence().CarrierOff(*Kit().driver); }

// What the idle wait saw on the link's descriptors.
void OnLinkEvents(short revents) {
  KitState& k = Kit();
  if (revents & POLLIN) k.may_have_input = true;
  if (revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) Presence().NotePeerGone();
  Presence().NoteLineSeen();
}

// Time passes in a pause or a wait: what the last wait saw is no longer news.
void LineGoesStale() { Presence().LineGoesStale(); }

constexpr int kCarrierTestMs = 1000;

void WatchLink() {
  LinkDriver& d = *Kit().driver;
  IdleWatch in;
  in.fd = d.WaitFd();
  in.events = POLLIN | POLLRDHUP;
  in.ready = OnLinkEvents;
  in.every_ms = d.HangsUp() ? 0 : kCarrierTestMs;
  SetIdleWatch(IdleSource::kLink, in);
  Kit().watched = in.fd >= 0;
  // A pipe pair's far reader going away shows on the output end alone.
  IdleWatch out;
  int out_fd = d.OutFd();
  out.fd = in.fd >= 0 && out_fd != in.fd ? out_fd : -1;
  out.ready = OnLinkEvents;
  SetIdleWatch(IdleSource::kLinkOut, out);
}

void UnwatchLink() {
  Kit().watched = false;
  SetIdleSource(IdleSource::kLink, -1);
  SetIdleSource(IdleSource::kLinkOut, -1);
}

void Raise() { Presence().Raise(); }

// The tail of every raising operation: its own work is done, so the handler
// runs after the operation, never inside it.
void DeliverPending() { Presence().DeliverPending(); }

// The tail of a flush that met the caller wait limit: the call ends as the
// framework's time-outs end it. Like the carrier-loss event, only while the trap
// is armed: the exit sequence, already on its way out, just drops the output.
void DeliverStall() {
  KitState& k = Kit();
  if (!k.stall_pending || !k.on_wait_passed || k.in_stall_handler || !Presence().Armed()) return;
  k.stall_pending = false;
  struct Running {  // also when the handler leaves by an exception (tests)
    Running() { Kit().in_stall_handler = true; }
    ~Running() { Kit().in_stall_handler = false; }
  } running;
  k.on_wait_passed();
}

void RestoreLinkAtEnd() { CloseLink(); }

}  // namespace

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
  k.tx.clear();
  Presence().StartLine();
  k.stalled = false;
  k.stall_pending = false;
  k.may_have_input = true;
  if (!k.driver->Open()) return false;
  k.open = true;
  k.ever_opened = true;
  NoteCallerLinkDescriptors(k.driver->InFd(), k.driver->OutFd());
  if (fossil_mode == 1) fossil_status = k.driver->FossilStatus();
  WatchLink();
  AtEndProcess(RestoreLinkAtEnd);
  BeforeEveryWait(FlushCallerOutput);
  BeforeEveryWait(LineGoesStale);
  return true;
}

void CloseLink() {
  KitState& k = Kit();
  if (!k.open) return;
  FlushCallerOutput();  // the goodbye leaves before the line is handed back
  if (!k.open) return;  // the flush met a gone caller whose handler closed it
  k.open = false;
  NoteCallerLinkDescriptors(-1, -1);
  UnwatchLink();
  k.driver->Close();
  k.rx.clear();
  k.rx_head = 0;
}

bool LinkIsOpen() { return Kit().open; }

bool ReapplyLink() { return Kit().open && Kit().driver->Reapply(); }

LinkDriver* OpenLinkDriver() { return Kit().open ? Kit().driver.get() : nullptr; }

void SetCallerWaitLimit(int64_t (*ms_left)(), void (*on_passed)()) {
  Presence().LimitCallerWait(ms_left);
  Kit().on_wait_passed = on_passed;
}

void SendToCaller(std::string_view text) {
  KitState& k = Kit();
  if (!k.open || text.empty() || k.stalled) return;
  // Only what is already known: the line itself is not tested per text.
  if (Presence().Gone()) {
    k.tx.clear();
    Raise();
    DeliverPending();
    return;
  }
  k.tx.append(text);
  if (k.tx.size() >= kGatherLimit) FlushCallerOutput();
}

void FlushCallerOutput() {
  KitState& k = Kit();
  if (!k.open || k.tx.empty()) return;
  if (k.stalled) {  // never waited for again
    k.tx.clear();
    return;
  }
  std::string bytes;
  bytes.swap(k.tx);  // a handler run below may send again; that starts afresh
  CallerPresence& presence = Presence();
  const int64_t outer_deadline = presence.BeginLimitedSend();
  bool sent = !presence.Gone() && k.driver->Send(bytes);
  const bool timed_out = presence.EndLimitedSend(outer_deadline);
  if (!sent && timed_out && !HangupNoted()) {
    k.stalled = true;
    k.stall_pending = true;
    Diagnose("the caller has taken no output until the time-out: what could not be sent is dropped");
  } else if (!sent) {
    presence.NotePeerGone();  // the rest of the output is dropped
    Raise();
  }
  // Kept for the next screen, so gathering does not allocate again.
  if (k.tx.empty() && bytes.capacity() <= kGatherLimit * 2) {
    bytes.clear();
    k.tx.swap(bytes);
  }
  DeliverPending();
  DeliverStall();
}

bool CallerByteWaiting() {
  KitState& k = Kit();
  if (!k.open) return false;
  bool waiting = false;
  if (CarrierOff()) {
    Raise();
  } else {
    if (Buffered() == 0) Pump();
    if (Presence().PeerGone() && Buffered() == 0)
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
  if (Buffered() == 0 && k.may_have_input) Pump();
  if (Buffered() == 0) return 0;
  return static_cast<uint8_t>(k.rx[k.rx_head++]);
}

bool CallerInputBuffered() { return Kit().open && Buffered() > 0; }

void PurgeCallerInput() {
  KitState& k = Kit();
  k.rx.clear();
  k.rx_head = 0;
  if (!k.open) return;
  // Drain what has already arrived; bounded so a flood cannot hold us here.
  for (int i = 0; i < 64 && !Presence().PeerGone(); ++i) {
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
  if (!k.open) return HangupNoted();
  return CarrierOff();
}

void ArmCarrierTrap(void (*handler)()) { Presence().Arm(handler); }

void DisarmCarrierTrap() { Presence().Disarm(); }

int LinkInFd() { return Kit().open ? Kit().driver->InFd() : -1; }
int LinkOutFd() { return Kit().open ? Kit().driver->OutFd() : -1; }

void ResetSerialKit() {
  KitState& k = Kit();
  if (k.open) {
    k.open = false;
    k.driver->Close();
    UnwatchLink();
  }
  NoteCallerLinkDescriptors(-1, -1);
  k = KitState{};
  Presence().Reset();
}

}  // namespace kestrel
