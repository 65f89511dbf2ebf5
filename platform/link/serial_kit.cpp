#include "platform/link/serial_kit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
  bool peer_gone = false;        // a receive or send met the closed far side
  std::string rx;                // received and not yet read, from rx_head on
  size_t rx_head = 0;
  bool may_have_input = true;    // the line may hold unread bytes: worth a read
  bool watched = false;          // the idle wait tells when input comes
  bool line_fresh = false;       // an idle wait saw the line since the last pause
  int64_t fresh_at = 0;          // when it did (monotonic ms)
  std::string tx;                // gathered for the caller, not yet written
  void (*handler)() = nullptr;
  bool armed = false;
  bool pending = false;          // raised, waiting for its operation to return
  bool in_handler = false;
  // The caller wait limit: asked as a flush begins, the deadline of its write.
  int64_t (*wait_ms_left)() = nullptr;
  void (*on_wait_passed)() = nullptr;
  int64_t send_deadline = -1;
  bool send_timed_out = false;   // the write gave up at the deadline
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
// How long what the idle wait saw on the line stands for a carrier test.
constexpr int64_t kFreshForMs = 1000;

// Written by the signal handler, so only a plain flag.
volatile sig_atomic_t g_hangup = 0;
// The hang-up announced to the idle wait: the handler writes one byte here.
int g_signal_pipe[2] = {-1, -1};

// Noted only, whenever it comes: a local call, or a remote one before its link
// is open, ends through the input loop too, so the sysop's terminal is given
// back and nothing is left half done.
extern "C" void OnHangupSignal(int) {
  g_hangup = 1;
  if (g_signal_pipe[1] >= 0) {
    int saved = errno;
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], "h", 1);
    errno = saved;
  }
}

// The idle wait saw the signal pipe: empty it, so the next wait sleeps again.
void OnSignalPipe(short revents) {
  if ((revents & POLLIN) == 0) return;
  char buf[64];
  while (read(g_signal_pipe[0], buf, sizeof buf) > 0) {
  }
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
  // A short read took all there was; the idle wait says when more comes.
  k.may_have_input = !k.watched || n == static_cast<int>(sizeof buf);
}

bool CarrierOff() {
  KitState& k = Kit();
  if (g_hangup || k.peer_gone) return true;
  // Fresh from the idle wait, a line that hangs up visibly needs no test. What
  // the wait saw holds until the next pause or wait, and for a second at most,
  // so a long stretch of work between waits still tests the line.
  if (k.line_fresh && k.driver->HangsUp() &&
      TheClock().MonotonicMs() - k.fresh_at < kFreshForMs)
    return false;
  return !k.driver->Carrier();
}

// What the idle wait saw on the link's descriptors.
void OnLinkEvents(short revents) {
  KitState& k = Kit();
  if (revents & POLLIN) k.may_have_input = true;
  if (revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) k.peer_gone = true;
  k.line_fresh = true;
  k.fresh_at = TheClock().MonotonicMs();
}

// Time passes in a pause or a wait: what the last wait saw is no longer news.
void LineGoesStale() { Kit().line_fresh = false; }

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

// The tail of a flush that met the caller wait limit: the call ends as the
// framework's time-outs end it. Like the carrier-loss event, only while the trap
// is armed: the exit sequence, already on its way out, just drops the output.
void DeliverStall() {
  KitState& k = Kit();
  if (!k.stall_pending || !k.on_wait_passed || k.in_stall_handler || !k.armed) return;
  k.stall_pending = false;
  struct Running {  // also when the handler leaves by an exception (tests)
    Running() { Kit().in_stall_handler = true; }
    ~Running() { Kit().in_stall_handler = false; }
  } running;
  k.on_wait_passed();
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
  k.tx.clear();
  k.peer_gone = false;
  k.stalled = false;
  k.stall_pending = false;
  k.may_have_input = true;
  k.line_fresh = false;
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
  Kit().wait_ms_left = ms_left;
  Kit().on_wait_passed = on_passed;
}

int64_t SendDeadlineMs() {
  KitState& k = Kit();
  if (k.send_deadline >= 0 || !k.wait_ms_left) return k.send_deadline;
  // A send outside a flush (a telnet answer to the caller's negotiation) has
  // the caller wait limit too.
  int64_t left = k.wait_ms_left();
  return left < 0 ? -1 : TheClock().MonotonicMs() + left;
}

void NoteSendTimedOut() { Kit().send_timed_out = true; }

void SetSendDeadline(int64_t monotonic_ms) { Kit().send_deadline = monotonic_ms; }

void SendToCaller(std::string_view text) {
  KitState& k = Kit();
  if (!k.open || text.empty() || k.stalled) return;
  // Only what is already known: the line itself is not tested per text.
  if (g_hangup || k.peer_gone) {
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
  const int64_t outer_deadline = k.send_deadline;
  if (k.wait_ms_left) {
    int64_t left = k.wait_ms_left();
    k.send_deadline = left < 0 ? -1 : TheClock().MonotonicMs() + left;
  }
  k.send_timed_out = false;
  bool sent = !g_hangup && !k.peer_gone && k.driver->Send(bytes);
  k.send_deadline = outer_deadline;
  if (!sent && k.send_timed_out && !g_hangup) {
    k.stalled = true;
    k.stall_pending = true;
    Diagnose("the caller has taken no output until the time-out: what could not be sent is dropped");
  } else if (!sent) {
    k.peer_gone = true;  // the rest of the output is dropped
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
  if (Buffered() == 0 && k.may_have_input) Pump();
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
  if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    IdleWatch watch;
    watch.fd = g_signal_pipe[0];
    watch.events = POLLIN;
    watch.ready = OnSignalPipe;
    SetIdleWatch(IdleSource::kSignal, watch);
  }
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
  // A host that left SIGCHLD ignored would make every driver's status read as 0.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGCHLD, &dfl, nullptr);
}

int LinkInFd() { return Kit().open ? Kit().driver->InFd() : -1; }
int LinkOutFd() { return Kit().open ? Kit().driver->OutFd() : -1; }

int HangupSignalFd() { return g_signal_pipe[0]; }

void ResetSerialKit() {
  KitState& k = Kit();
  if (k.open) {
    k.open = false;
    k.driver->Close();
    UnwatchLink();
  }
  NoteCallerLinkDescriptors(-1, -1);
  k = KitState{};
  g_hangup = 0;
}

}  // namespace kestrel
