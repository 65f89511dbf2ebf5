#pragma once
// The node's directories: the state directory, each node's directory `nodeN`
// under it and the logs directory, each trusted only once a descriptor shows it
// is the node user's own and writable by no one else, and from then on reached
// through that descriptor alone, never by a path a rename elsewhere could turn.
// A node's number is claimed with a lock on its directory, which the door
// inherits and holds until it ends; claims are made one at a time under a lock
// file of the state directory, which is also where the caps are counted: live
// claims, all of them and those of the caller's address. The texts written into
// a node are pure functions of the call.
#include <string>
#include <vector>

namespace tarnwick::node {

constexpr int kMaxNodes = 999;

// What the drop file says of the call.
struct NodeCall {
  int node = 0;
  bool telnet = true;          // the link speaks telnet (else raw bytes)
  std::string speed = "38400";
  std::string name;            // the caller's name, cleaned and cut
  std::string tag;             // the calling board's tag, "" for none
  bool ansi = true;
  int minutes = 60;
  int security = 10;
};

// DOOR32.SYS for the call, CR LF lines: the link is the door's standard input.
std::string Door32Text(const NodeCall& call);

// The door log's name in a node: the last part of line 6 of the set-up's
// configuration (`setup_lines`, its lines from the first), else TARNWICK.LOG.
// The node links that name to the file of the logs directory.
std::string DoorLogName(const std::vector<std::string>& setup_lines);

// The door configuration for a node: DOOR32.SYS as the drop file, lines 2 to 5
// of the set-up's own configuration, or the node's defaults where it has none,
// the door log by its name in the node, then the set-up's own settings after
// its line 6 as they are and, with `records`, the line that names the download
// records' database (last, so it stands over one of the set-up's).
std::string NodeConfigText(const std::vector<std::string>& setup_lines, const std::string& records = "");

// Whether an entry of the set-up directory is shared into each node: everything
// but the configuration and what a door writes in its own directory.
bool SharedIntoNode(const std::string& entry, const std::string& log_name);

// The directory at `path` (a link to it will do) opened and checked through its
// descriptor: owned by this process's user and writable by no one else. Made (0700)
// first when it is missing and `make` holds. Its descriptor, or -1 and `error`
// naming the path (and its owner and mode where those are the fault).
int OpenOwnDirectory(const std::string& path, bool make, std::string& error);

struct Caps {
  int max_nodes = 32;   // live claims in all
  int per_source = 2;   // live claims of one address
};

enum class ClaimEnd { kClaimed, kAllBusy, kSourceBusy, kFailed };

struct Claim {
  ClaimEnd end = ClaimEnd::kFailed;
  int node = 0;
  int dir_fd = -1;      // the node directory, locked: the claim itself
  std::string dir;      // its path, for the sysop's lines only
  std::string problem;  // what failed, or which cap was met
  std::vector<std::string> notes;  // entries passed over, for the sysop
};

// Claims the lowest free number up to the caps for a call from `source`,
// under the state directory `state_fd` (at `state_path`): its directory
// emptied, every link in it removed and never followed, and the source noted
// there for the next count. The wait for another node's claim to be made gives
// up once `stopped` (when given) says so, or after a few seconds.
Claim ClaimNode(int state_fd, const std::string& state_path, const std::string& source, const Caps& caps,
                bool (*stopped)() = nullptr);

// Writes the call's files into the claimed directory, links the set-up's entries
// there, and links the door log and KESTRL.ERR to their files in `logs_dir`
// (an absolute path), shared by every node.
bool FillNode(const Claim& claim, const std::string& setup_dir, const std::string& logs_dir, const NodeCall& call,
              const std::string& records, std::string& error);

}  // namespace tarnwick::node
