#pragma once
// The sysop's diagnostics: one plain-language line per failure, naming its cause
// (a path, a KESTREL_COM<N> value, the system's error text). KESTRL.ERR keeps its
// own fixed line; this is the line a sysop can read. It goes to the system log
// (ident "tarnwick", with the node number) and to standard error unless standard
// error is the caller link, where nothing of it may reach the caller. Where the
// system log cannot be reached (no /dev/log), the line is appended to KESTRL.LOG
// in the current directory instead, beside KESTRL.ERR, so a host whose standard
// error is the caller's terminal still leaves the cause where the sysop looks.
//
// Standard error is the caller link when it is the same open file (socket, pipe)
// or the same terminal as the link's descriptors, when start-up said so (the
// standard streams carry the link), or when it is a socket that is standard input
// too (a host that hands its caller's connection on descriptors 0, 1 and 2).
// While the console draws on a terminal, lines for a standard error that is a
// terminal wait until the console has given it back, so none lands in a screen.
//
// State owned here: the node number for the log, whether standard error is known
// to be the caller link, the open link's descriptors, and the lines waiting for
// the console to end.
#include <string>

namespace kestrel {

// The file that stands in for the system log where there is none.
inline constexpr char kDiagnosticsFile[] = "KESTRL.LOG";

void Diagnose(const std::string& line);     // one line, without its line end
// The same, and on standard error too whenever that is a terminal that is not the
// open caller link, even one that might have been the caller's: for what the
// sysop at that terminal must read before the door waits (a link that did not
// open, the device taken by default, a console that is missing).
void DiagnoseAtTerminal(const std::string& line);
// The line with its control characters replaced, as every line the door or the
// viewer prints outside the console renderer must be: C0, DEL, the C1 controls
// written as UTF-8, and every byte that is not part of a whole UTF-8 character
// (an 8-bit terminal takes 0x9B as CSI) become '?'.
std::string OneLine(const std::string& line);
void SetDiagnosticsNode(int node);          // 0: not yet known
void SetStderrIsCallerLink(bool is_link);   // said by whoever knows the link is there
// The open caller link's descriptors, told by the serial kit as it opens and
// closes the link (-1, -1: none).
void NoteCallerLinkDescriptors(int in, int out);
// The link is on the standard streams: standard error is the link too when it
// is the same file as standard input or output.
void NoteStreamsCarryTheLink();
// True when descriptors `a` and `b` are the same open file or the same terminal.
bool SameOpenFile(int a, int b);
// Writes the lines that waited for the console (the end of the process calls it).
void FlushHeldDiagnostics();
void ResetDiagnostics();                    // tests

}  // namespace kestrel
