#pragma once
// Which link a COM port names, where that came from, and why it failed to open.
// The sysop's KESTREL_COM<N> wins; else a drop file may name the link (DOOR32.SYS
// gives the caller's inherited descriptor); else /dev/ttyS<N-1>. The origin goes
// into the diagnostics line when the link cannot be opened, so the sysop sees
// the value and the reason together ("KESTREL_COM1=fd:99: descriptor 99 is not open").
//
// State owned here: the drop file's link per port, the origin of the value last
// chosen, and the reason its open last failed.
#include <string>
#include <string_view>

namespace kestrel {

struct LinkValue {
  std::string value;   // "fd:5,telnet", "/dev/ttyS0" ...
  std::string origin;  // "KESTREL_COM1=fd:5", "DOOR32.SYS line 2 (handle 5)" ...
  std::string note;    // a line for the diagnostics once this link opens
  bool streams_if_fit = false;  // the drop file named no handle
};

// A link the drop file names for `com_port`; KESTREL_COM<port> still wins over it.
void SetDropFileLink(int com_port, const std::string& value, const std::string& origin);
// The value for `com_port`, and notes it as the one being opened.
LinkValue LinkValueFor(int com_port);
// The line for a sysop at a terminal when the value last chosen was the port's
// default device (no KESTREL_COM<N>, no drop file's link); "" otherwise.
std::string DefaultDeviceNotice(int com_port);
// Notes that the FOSSIL streams are the link being opened.
void NoteFossilLink();

// The link layer notes why an open failed, in the system's words.
void NoteLinkFailure(const std::string& why);
// What is wrong with a value that names no link at all (an unknown suffix ...).
std::string WhyNotALinkValue(std::string_view value);
// The sysop's line for a link that could not be opened: value, origin, reason.
std::string LinkOpenFailure();

// Where the value last chosen came from ("KESTREL_COM1=stdio", "KESTREL_COM1 is
// not set, so /dev/ttyS0" ...).
std::string LinkOrigin();
// The name of a terminal on standard input or output that is not the open link's
// (a host's caller, or a sysop's terminal); "" when there is none.
std::string TerminalBesideTheLink();
// A drop file that names no handle: the link of `com_port` is the standard
// streams, plain, when standard input is a terminal, a socket or a pipe.
void SetDropFileStandardStreams(int com_port, const std::string& origin);

// True when standard error is one of the descriptors the link on `com_port`
// would use (an inherited socket or the standard streams handed on 0, 1 and 2).
bool StderrWouldBeLink(int com_port, bool fossil_mode);

void ResetLinkValues();  // tests

}  // namespace kestrel
