#pragma once
// The headless console shared with one sysop at a time: a door with no console
// terminal listens on $RUN_DIR/node<N>.sock, and `tarnwick --attach` shows the
// screen there and sends the sysop's keys back. Nothing here ever waits for the
// viewer: screens go out only when the last one was drawn and the socket takes
// them at once; a stopped viewer misses changes and gets the screen as it is when
// it reads again; a vanished one is dropped. The caller's side is never touched.
//
// State (SharingState): the listening socket and its path, the viewer's socket,
// connections that have not said what they want yet, one epoll descriptor over
// all of them (the idle wait's source), the last screen sent, and the keys not
// yet read.
#include <string>

namespace kestrel::share {

struct NodeInfo {
  int node = 0;
  std::string caller;
  int minutes_left = 0;
  std::string address;  // where the caller is calling from, "" where unknown
};

// Starts listening for node `node`; `describe` says who is on for listings.
// A run directory or socket that cannot be used safely is a line to the
// diagnostics and no sharing, never a failure of the call. Registers the
// socket's removal with EndProcess.
void Listen(int node, NodeInfo (*describe)());
bool Listening();
bool ViewerAttached();

// Accepts and refuses connections, takes the viewer's keys, and sends the
// screen when it changed and the viewer is ready; the console's Flush calls it
// before the door waits. Never blocks.
void Service();
// The next key the viewer's sysop pressed, "" when none is waiting.
std::string TakeKey();
// Runs the sysop's shell at the viewer and waits until the sysop leaves it, the
// viewer goes, or the host hangs up. False when no viewer is attached.
bool RunShellAtViewer();

void Close();  // stops listening and removes the socket
void Reset();  // tests

}  // namespace kestrel::share
