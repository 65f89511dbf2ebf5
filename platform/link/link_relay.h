#pragma once
// A protocol driver's streams while it runs (for the driver's run,
// attach/programs.h). On a link that transforms bytes (telnet, UTF-8) the driver gets
// one end of a socket pair and the door relays between the other end and the
// link: the caller's bytes with telnet commands taken out, the driver's with IAC
// escaped, nothing else changed. On a plain link the driver has the link's own
// descriptors and nothing is copied. Its standard error always goes to a pipe
// the door reads, one diagnostic line per line, so none of it reaches the caller.
//
// State owned here: none beyond the DriverStreams a run holds.
#include <string>
#include <vector>

namespace kestrel {

struct DriverStreams {
  int in = -1, out = -1;  // the driver's standard input and output; -1: the door's own
  int err = -1;           // the driver's standard error (write end of the pipe)
  int relay = -1;         // the door's end of the socket pair; -1: no relay
  int err_read = -1;      // the door's end of the pipe
  std::string to_driver;  // caller's bytes the driver has not taken yet
  std::string err_line;   // an unfinished line of the driver's standard error
  int err_lines = 0;      // lines diagnosed in this run
  std::vector<std::string> err_tail;  // its last lines, for what it says of the transfer's end
  bool relay_eof = false; // the driver closed its output
};

// Makes the streams for a driver on the current link. False when the system
// refuses a pipe or socket pair; nothing is left open then.
bool OpenDriverStreams(DriverStreams& s);
// In the door once the driver has started: its ends are the driver's alone.
void CloseDriverEnds(DriverStreams& s);
// One wait of at most `ms` (or until `wake_fd` is readable: the driver's end):
// relays what can move (a send to the caller waits as the link's do, until the
// send deadline) and turns the driver's standard error into diagnostics.
void ServeDriver(DriverStreams& s, int wake_fd, int ms);
// After the driver ended: what it left in the relay goes to the caller (unless
// `caller_gone`), sent as the link sends, waiting at most until the send
// deadline; the rest of its standard error is diagnosed, and all is closed.
void FinishDriverStreams(DriverStreams& s, bool caller_gone);

}  // namespace kestrel
