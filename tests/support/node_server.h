#pragma once
// What the node tests share: a loopback port the kernel just gave out, whether
// something listens there, a bounded wait for a condition, and a program started
// in a process group of its own with its output in a log, ended by its group id.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrel::testing {

int FreeLoopbackPort();
// A connection to 127.0.0.1:port, from `from` (another loopback address, as
// "127.0.0.23") when given; -1 when refused.
int ConnectLoopback(int port, const char* from = nullptr);
// Whether something listens on 127.0.0.1:port, read from the kernel's table so
// that looking makes no connection.
bool ListeningOnLoopback(int port);
// Whether `done` holds within `ms`, looked at every 50 ms.
bool Within(int ms, const std::function<bool()>& done);
std::string FileText(const std::string& path);
// Line `n` (1-based) of a CR LF or LF text file, "" past its end.
std::string FileLine(const std::string& path, int n);

class GroupProcess {
 public:
  // `argv` with `env` added, standard input /dev/null, output and errors to `log`.
  GroupProcess(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
               const std::string& log);
  ~GroupProcess();  // SIGTERM to the group, then SIGKILL after 15 s
  GroupProcess(const GroupProcess&) = delete;
  GroupProcess& operator=(const GroupProcess&) = delete;
  void SignalGroup(int sig);
  // The exit status, -1 when it has not ended within `ms`.
  int Wait(int ms);
  std::string Log() const { return FileText(log_); }
  pid_t pid() const { return pid_; }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace kestrel::testing
