#pragma once
// `tarnwick --attach [NODE]`: the sysop's viewer of a headless door's console.
// It draws the door's screen with the console's own renderer and sends the
// sysop's keys to the door; Ctrl-] detaches and leaves the door running. With no
// node it lists the running nodes, or attaches when exactly one runs.
// State: none beyond one run of the command.

namespace kestrel::share {

// Runs the command with the words after --attach; gives the exit status.
int RunViewer(int argc, char** argv);

}  // namespace kestrel::share
