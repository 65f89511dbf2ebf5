#pragma once
// `tarnwick --attach [NODE]`: the sysop's viewer of a headless door's console.
// It draws the door's screen with the console's own renderer and sends the
// sysop's keys to the door; Ctrl-] detaches and leaves the door running. With no
// node it lists the running nodes, or attaches when exactly one runs.
// State: none beyond one run of the command.

#include <cstdint>
#include <string_view>

#include "platform/attach/console_share.h"
#include "platform/console/text_screen.h"

namespace kestrel::share {

// The door's kInfo and kScreen messages as the viewer reads them; false, and
// nothing changed, for a message of another kind or size.
bool ReadInfo(std::string_view m, NodeInfo& info);
bool ReadScreen(std::string_view m, TextScreen& screen, uint32_t& beeps);

// Runs the command with the words after --attach, blocking until the sysop
// detaches or the door goes; gives the exit status.
int RunViewer(int argc, char** argv);

}  // namespace kestrel::share
