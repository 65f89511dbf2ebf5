#pragma once
// A BBS host as today's Node.js-style Linux hosts run a native door: the caller
// on a telnet connection the host answers itself, the door on a pseudo-terminal
// of the host's own as its standard streams (and standard error), and every LF
// the door sends turned into CR LF on its way to the caller. Two hand-over forms:
//   kStdio:  the host relays between the caller and that pseudo-terminal;
//   kSocket: the host listens on a loopback port of its own, the door connects
//            to it (KESTREL_COM1=tcp:127.0.0.1:PORT) and the host relays that
//            connection; the pseudo-terminal is read by nobody but kept.
// When the caller hangs up the host ends the door with SIGHUP; when the door ends
// the host says so to the caller and closes the connection.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "support/door_harness.h"

namespace kestrel::testing {

class EmulatedHost {
 public:
  enum class Form { kStdio, kSocket };
  explicit EmulatedHost(Form form);
  ~EmulatedHost();
  EmulatedHost(const EmulatedHost&) = delete;
  EmulatedHost& operator=(const EmulatedHost&) = delete;

  bool ok() const { return caller_listener_ >= 0 && (form_ == Form::kStdio || door_listener_ >= 0); }
  int caller_port() const { return caller_port_; }  // where the caller's telnet connects
  int door_port() const { return door_port_; }      // kSocket: the host's {srvPort}

  // Takes the caller who connected (at most 10 s), negotiates telnet with it,
  // starts the door with `options` on the host's pseudo-terminal and relays.
  bool Run(DoorProcess::Options options);
  DoorProcess& door() { return door_; }
  // Everything the door wrote on its pseudo-terminal that the host did not relay.
  std::string Unrelayed();

  static constexpr char kBackAtTheHost[] = "[back at the host's menu]";

 private:
  void Relay();

  Form form_;
  int caller_listener_ = -1, caller_port_ = 0;
  int door_listener_ = -1, door_port_ = 0;
  int caller_ = -1, master_ = -1, slave_ = -1;
  DoorProcess door_;
  std::thread relay_;
  std::atomic<bool> stop_{false};
  std::mutex unrelayed_lock_;
  std::string unrelayed_;
};

}  // namespace kestrel::testing
