#pragma once
// What a door with no console terminal and the sysop's viewer say to each other
// over the node's Unix socket. The socket is SOCK_SEQPACKET, so every message
// arrives whole or not at all and a full socket refuses it whole: the first byte
// names the message, the rest is its body.
//
//   viewer -> door   kHello   + kAttach or kList: what the connection is for
//                    kKey     + a key text (one character, or NUL and a scan code)
//                    kDrawn   : the last screen is on the sysop's terminal
//                    kShellDone : the sysop left the shell the door asked for
//   door -> viewer   kInfo    + node (2 bytes), minutes left (2, signed), the caller's
//                               address's length (1) and address, caller name
//                    kScreen  + 2000 cells (character, attribute), cursor row, column,
//                               visible, and the beeps rung so far (4 bytes)
//                    kRefused + why, in plain words; the door closes after it
//                    kShell   + the door's working directory: run the sysop's shell
//
// The door sends a screen only when the one before it was drawn, so a viewer
// that stops reading costs the door nothing and catches up with one repaint.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel::share {

constexpr char kHello = 'H';
constexpr char kAttach = 'A';
constexpr char kList = 'L';
constexpr char kKey = 'K';
constexpr char kDrawn = 'D';
constexpr char kShellDone = 'E';
constexpr char kInfo = 'I';
constexpr char kScreen = 'S';
constexpr char kRefused = 'R';
constexpr char kShell = 'X';

// kInfo's kind, node, minutes and the address's length.
constexpr size_t kInfoFixed = 6;
constexpr size_t kCellBytes = 2000 * 2;
constexpr size_t kScreenMessage = 1 + kCellBytes + 3 + 4;
constexpr size_t kLargestMessage = kScreenMessage;

// The sysop's key that ends the viewer and leaves the door running: Ctrl-].
constexpr char kDetachKey = 0x1D;

// Where doors put their sockets: KESTREL_RUN_DIR, else $XDG_RUNTIME_DIR/tarnwick,
// else /run/tarnwick for root, else /tmp/tarnwick-<uid>.
std::string RunDirectory();
// node<N>.sock; a door whose node's name a live door holds (a second host on the
// machine) takes node<N>-<pid>.sock. `name` is what follows "node": "3", "3-4321".
std::string SocketPath(const std::string& dir, int node);
std::string SocketPath(const std::string& dir, const std::string& name);
// Why `dir` may not hold node sockets, "" when it may: it must be a directory
// of this process's user or root, no link, writable by no one else, or another
// user could put a socket of their own in a node's place.
std::string RunDirectoryFault(const std::string& dir);
// Node numbers as the door keeps them: 0 to this.
constexpr int kLargestNode = 32767;

}  // namespace kestrel::share
