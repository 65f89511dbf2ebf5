#pragma once
// Whether the caller is still there, in one place. A hang-up shows four ways:
// the host's signal (SIGHUP, SIGTERM), a hang-up event the idle wait saw on the
// line, a receive or send that met the closed far side, and what the line's
// carrier test answers, which is asked only when nothing fresher is known.
// Beside it the carrier-loss trap: its handler, whether it is armed, an event
// raised and waiting for its operation to return, and the handler running.
// Every path of the link and the programs run on it asks here.
//
// State owned here: the CallerPresence of the call, and the signal's flag and
// pipe, which the signal handler writes and so are plain statics beside it.
#include <cstdint>

namespace kestrel {

class LinkDriver;

class CallerPresence {
 public:
  // Known gone without a test: the host hung up, or the far side was met closed.
  bool Gone() const;
  void NotePeerGone() { peer_gone_ = true; }
  bool PeerGone() const { return peer_gone_; }  // the far side alone, the host aside
  // What the idle wait saw on the line: it stands for a carrier test until the
  // next pause or wait, and for a second at most, so a long stretch of work
  // between waits still tests the line.
  void NoteLineSeen();
  void LineGoesStale() { line_fresh_ = false; }
  // Gone, or the line's own answer; fresh from the wait, a line that hangs up
  // visibly needs no test. Never waits, never raises.
  bool CarrierOff(LinkDriver& line) const;

  // The carrier-loss trap. While armed, a raised event runs the handler once the
  // operation that raised it calls DeliverPending; a disarmed trap drops it, and
  // so does a handler already running, since its own goodbye path still sends to
  // the gone caller.
  void Arm(void (*handler)());
  void Disarm();
  bool Armed() const { return armed_; }
  void Raise();
  void DeliverPending();

  // A caller who stops reading is timed out like a silent one: a send waiting
  // for room gives up at the send deadline. One set by SetSendDeadline (a
  // driver's run) stands; else `ms_left` (the caller wait limit, below 0 none)
  // is asked as a write begins.
  void LimitCallerWait(int64_t (*ms_left)()) { wait_ms_left_ = ms_left; }
  int64_t SendDeadlineMs() const;  // monotonic ms; -1: the send may wait on
  void SetSendDeadline(int64_t monotonic_ms) { send_deadline_ = monotonic_ms; }
  void NoteSendTimedOut() { send_timed_out_ = true; }
  // Around one write of the gathered output: the deadline from the limit now,
  // then the one before it back, and whether the write gave up at it.
  int64_t BeginLimitedSend();
  bool EndLimitedSend(int64_t outer_deadline);

  // A new link opened: the far side's end and the wait's news are forgotten;
  // the host's hang-up and the trap stand.
  void StartLine();
  void Reset();  // tests: all of it, the host's hang-up too

 private:
  int64_t DeadlineFromLimit() const;  // the caller wait limit from now; -1 none

  bool peer_gone_ = false;   // a receive, a send or the wait met the closed far side
  bool line_fresh_ = false;  // an idle wait saw the line since the last pause
  int64_t fresh_at_ = 0;     // when it did (monotonic ms)
  void (*handler_)() = nullptr;
  bool armed_ = false;
  bool pending_ = false;     // raised, waiting for its operation to return
  bool in_handler_ = false;
  int64_t (*wait_ms_left_)() = nullptr;
  int64_t send_deadline_ = -1;
  bool send_timed_out_ = false;  // a send gave up at the deadline
};

CallerPresence& ThePresence();

// The presence's send deadline, for the drivers that wait to send and the run
// of a protocol driver that sets its own.
int64_t SendDeadlineMs();
void NoteSendTimedOut();
void SetSendDeadline(int64_t monotonic_ms);  // -1 ends it

// The host's hang-up (SIGHUP, SIGTERM): the carrier counts as lost from now on.
void NoteHangupSignal();
// True once SIGHUP or SIGTERM came, on a local call too: the call is to end
// (a driver blocked in a write gives up too).
bool HangupNoted();
// The descriptor that becomes readable when the hang-up is noted; -1 before the
// signals are installed. A send waiting for room watches it.
int HangupSignalFd();
// SIGHUP and SIGTERM note the hang-up, at any moment of the call; SIGPIPE is
// ignored, so a gone peer is a carrier loss; SIGCHLD is set to its default, so
// a driver's exit status is seen whatever the host left it as.
void InstallHangupSignals();

}  // namespace kestrel
