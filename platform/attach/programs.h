#pragma once
// The programs the door runs on the caller link and the console: the protocol
// driver, and the sysop's interactive shell. They join every room below (the
// link and its relay, the console that lets go of its terminal, a viewer that
// takes the shell when the door is headless), so they live here at the top.
//
// State owned here: the protocol driver while it runs (its process, also its
// process group), so the end of the process can end it; the last lines of its
// standard error once it ended.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// Runs one command line through /bin/sh and waits for it to end, with the caller
// link (when open) as its standard input and output: the link's own descriptor,
// or on a link that transforms bytes (telnet, UTF-8) a socket pair the door
// relays through the link's framing. Its standard error and a failed exit status
// become diagnostics for the sysop, never text for the caller. `args` reach the command as
// positional parameters ("$@"), never as shell text, so no value in them can
// change what the shell runs. An empty command runs nothing and gives -1. The
// driver runs in its own process group (owning the link's terminal when that is
// the door's own); a hang-up from the host or a lost carrier ends it (SIGHUP,
// then SIGKILL) and the wait returns. Blocks until then: the driver's end, the
// caller's, or `limit_ms` (and the grace of the kill). Curses lets go of the
// console terminal meanwhile, since the driver may use it. The exit status is for logging only.
// A driver still running `limit_ms` after its start (below 0: no limit) is ended
// the same way, its process group with SIGHUP and a few seconds later SIGKILL,
// the diagnostics say so, and `ran_out` (when given) is set.
int RunCommandLine(const std::string& command, const std::vector<std::string>& args,
                   int64_t limit_ms = -1, bool* ran_out = nullptr);

// The last lines (at most 8) the last driver run wrote to its standard error,
// where a driver sums up what it sent.
const std::vector<std::string>& DriverClosingLines();

// Runs the sysop's interactive shell ($SHELL, else /bin/sh) on the console terminal
// and waits until the sysop leaves it; curses is suspended around it.
void RunInteractiveShell();

}  // namespace kestrel
