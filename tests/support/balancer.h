#pragma once
// Door servers as a board spreads them over machines, and HAProxy in front, all
// processes of the test's own on loopback.
//
// A DoorServer is one machine's: tarnwick-node under systemd-socket-activate
// --accept --inetd on a port of its own, with its own state, run and logs
// directories and, where the test may make one (as root), a host name of its
// own in a UTS namespace, so its nodes are named as that machine's.
//
// The Balancer is HAProxy in TCP mode: least connections first, each relayed
// connection opened from an address of its own (127.0.0.250, so that nothing of
// the balancer's can pass for a caller) and begun with a version-2 PROXY
// header, and health checks with a LOCAL header every `check_ms`.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/node_server.h"

namespace kestrel::testing {

class DoorServer {
 public:
  struct Programs {
    std::string node, door;
  };
  // Under `root`/`host`: state/, run/, logs/ and the launcher's log. `setup` is
  // the sysop's set-up, shared read-only by every server.
  DoorServer(const std::string& root, const std::string& host, const Programs& programs, const std::string& setup,
             const std::vector<std::string>& options);
  bool Listening() const;
  // Whether the server runs under its own host name (else the machine's).
  bool OwnHostName() const { return own_host_; }
  // `command` as a shell command on this server's machine (its host name).
  std::string OnMachine(const std::string& command) const;
  std::string Log() const { return process_->Log(); }
  std::string Node(int n) const { return state + "/node" + std::to_string(n); }
  // The node directories the server has made so far.
  std::vector<std::string> NodeDirectories() const;

  const std::string host;
  std::string dir, state, run, logs;
  int port = 0;

 private:
  bool own_host_ = false;
  std::unique_ptr<GroupProcess> process_;
};

class Balancer {
 public:
  struct Server {
    std::string name;
    int port;
  };
  static constexpr char kOwnAddress[] = "127.0.0.250";
  Balancer(const std::string& dir, const std::vector<Server>& servers, int check_ms);
  bool Listening() const;
  std::string Log() const { return process_->Log(); }
  const int port;

 private:
  std::unique_ptr<GroupProcess> process_;
};

}  // namespace kestrel::testing
