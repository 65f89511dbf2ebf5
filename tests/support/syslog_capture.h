#pragma once
// The system log as a test sees it: a datagram socket of the test's own, which a
// door started in a private mount namespace finds as /dev/log. Nothing outside
// that namespace changes (the host's /dev stays as it is), and the namespace ends
// with the door. It needs root (CAP_SYS_ADMIN) for the mounts.
#include <string>
#include <vector>

namespace kestrel::testing {

class SyslogCapture {
 public:
  // Binds the socket at `dir`/log.sock.
  explicit SyslogCapture(const std::string& dir);
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Every message that arrived within `ms` of quiet.
  std::vector<std::string> Read(int ms);

 private:
  std::string path_;
  int fd_ = -1;
};

// True when this process may make the private namespace (root, and a system that
// allows it).
bool CanCaptureSyslog();

// In a child about to exec: a private mount namespace whose /dev is a copy of the
// real one with /dev/log leading to `socket_path`. `scratch` is a directory of the
// test's for the real /dev to be reached through meanwhile. A `serial_port` (a
// terminal under /dev/pts) becomes that /dev's ttyS0. False on failure.
bool EnterPrivateSyslog(const std::string& socket_path, const std::string& scratch,
                        const std::string& serial_port = "");

}  // namespace kestrel::testing
