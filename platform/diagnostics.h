#pragma once
// The sysop's diagnostics: one plain-language line per failure, naming its cause
// (a path, a KESTREL_COM<N> value, the system's error text). KESTRL.ERR keeps its
// own fixed line; this is the line a sysop can read. It goes to the system log
// (ident "tarnwick", with the node number) and to standard error unless standard
// error is the caller link, where nothing of it may reach the caller.
//
// State owned here: the node number for the log, and whether standard error is
// known to be the caller link.
#include <string>

namespace kestrel {

void Diagnose(const std::string& line);     // one line, without its line end
void SetDiagnosticsNode(int node);          // 0: not yet known
void SetStderrIsCallerLink(bool is_link);   // the link layer says so once it is open
void ResetDiagnostics();                    // tests

}  // namespace kestrel
