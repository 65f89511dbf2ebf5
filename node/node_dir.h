#pragma once
// A node's directory under the state directory: its number, claimed with a lock
// on the directory that the node holds while its door runs (so numbers are unique
// among the live nodes and a dead node's number is free again), emptied of the
// last call, and filled with the call's files: the door configuration, DOOR32.SYS
// and links to the sysop's set-up. The texts are pure functions of the call.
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

// The door configuration for a node: DOOR32.SYS as the drop file, then lines 2
// to 6 of the set-up's own configuration (`setup_lines`, its lines from the
// first), or the node's defaults where it has none.
std::string NodeConfigText(const std::vector<std::string>& setup_lines);

// Whether an entry of the set-up directory is shared into each node: everything
// but the configuration and what a door writes in its own directory.
bool SharedIntoNode(const std::string& entry, const std::string& log_name);

// Claims the lowest free node number under `state_dir`; its directory in `dir`,
// emptied, and the lock's descriptor in `lock_fd`. 0 and `error` when none.
int ClaimNode(const std::string& state_dir, std::string& dir, int& lock_fd, std::string& error);

// Writes the call's files into `dir` and links the set-up's entries there.
bool FillNode(const std::string& dir, const std::string& setup_dir, const NodeCall& call, std::string& error);

}  // namespace tarnwick::node
