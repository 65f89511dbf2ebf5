#include "platform/link/caller_presence.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/link/link_driver.h"
#include "platform/system/clock.h"

namespace kestrel {
namespace {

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

}  // namespace

CallerPresence& ThePresence() {
  static CallerPresence presence;
  return presence;
}

bool CallerPresence::Gone() const { return g_hangup != 0 || peer_gone_; }

void CallerPresence::NoteLineSeen() {
  line_fresh_ = true;
  fresh_at_ = TheClock().MonotonicMs();
}

bool CallerPresence::CarrierOff(LinkDriver& line) const {
  if (Gone()) return true;
  if (line_fresh_ && line.HangsUp() && TheClock().MonotonicMs() - fresh_at_ < kFreshForMs) return false;
  return !line.Carrier();
}

void CallerPresence::Arm(void (*handler)()) {
  handler_ = handler;
  armed_ = true;
  pending_ = false;
}

void CallerPresence::Disarm() {
  armed_ = false;
  pending_ = false;
}

void CallerPresence::Raise() {
  if (armed_ && !in_handler_) pending_ = true;
}

void CallerPresence::DeliverPending() {
  if (!pending_ || !armed_ || handler_ == nullptr || in_handler_) return;
  pending_ = false;
  struct Running {  // also when the handler leaves by an exception (tests)
    explicit Running(bool& flag) : flag_(flag) { flag_ = true; }
    ~Running() { flag_ = false; }
    bool& flag_;
  } running(in_handler_);
  handler_();
}

int64_t CallerPresence::DeadlineFromLimit() const {
  const int64_t left = wait_ms_left_();
  return left < 0 ? -1 : TheClock().MonotonicMs() + left;
}

int64_t CallerPresence::SendDeadlineMs() const {
  if (send_deadline_ >= 0 || wait_ms_left_ == nullptr) return send_deadline_;
  // A send outside a flush (a telnet answer to the caller's negotiation) has
  // the caller wait limit too.
  return DeadlineFromLimit();
}

int64_t CallerPresence::BeginLimitedSend() {
  const int64_t outer = send_deadline_;
  if (wait_ms_left_ != nullptr) send_deadline_ = DeadlineFromLimit();
  send_timed_out_ = false;
  return outer;
}

bool CallerPresence::EndLimitedSend(int64_t outer_deadline) {
  send_deadline_ = outer_deadline;
  return send_timed_out_;
}

void CallerPresence::StartLine() {
  peer_gone_ = false;
  line_fresh_ = false;
}

void CallerPresence::Reset() {
  *this = CallerPresence{};
  g_hangup = 0;
}

int64_t SendDeadlineMs() { return ThePresence().SendDeadlineMs(); }

void NoteSendTimedOut() { ThePresence().NoteSendTimedOut(); }

void SetSendDeadline(int64_t monotonic_ms) { ThePresence().SetSendDeadline(monotonic_ms); }

void NoteHangupSignal() { g_hangup = 1; }

bool HangupNoted() { return g_hangup != 0; }

int HangupSignalFd() { return g_signal_pipe[0]; }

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

}  // namespace kestrel
