#pragma once
// What the plain bench programs share: node directories laid out as a host would
// (text lines end with CR LF, as the drop files and catalogue want), and a door
// or floor started on a socket pair as its caller link.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

constexpr int kLinkFd = 3;  // where the started program finds the caller link

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// What /proc says of one process: time on a processor, wake-ups (voluntary and
// involuntary switches: each is one), peak resident and its own pages.
struct ProcFigures {
  double cpu_ns = 0;
  long switches = 0;
  long hwm_kib = 0;
  long anon_kib = 0;  // apart from shared libraries
};

inline ProcFigures ReadProc(pid_t pid) {
  ProcFigures f;
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  if (sched >> ns) f.cpu_ns = ns;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string key;
    long value = 0;
    in >> key >> value;
    if (key == "VmHWM:") f.hwm_kib = value;
    if (key == "RssAnon:") f.anon_kib = value;
    if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") f.switches += value;
  }
  return f;
}

struct Started {
  pid_t pid = -1;  // -1: it could not be started
  int fd = -1;     // the caller's end of the socket pair
};

// Starts argv[0] in `cwd` (none: here), in a session of its own, with only `env`,
// its standard streams on /dev/null and its end of a fresh socket pair on
// kLinkFd. `t0`, when given, is read just before the spawn.
inline Started StartOnSocketPair(std::vector<std::string> argv, const std::string& cwd,
                                 std::vector<std::string> env,
                                 std::chrono::steady_clock::time_point* t0 = nullptr) {
  Started s;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return s;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, sv[1], kLinkFd);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> envp, args;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  if (t0 != nullptr) *t0 = std::chrono::steady_clock::now();
  if (posix_spawn(&s.pid, args[0], &fa, &attr, args.data(), envp.data()) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(sv[1]);
  s.fd = sv[0];
  return s;
}

}  // namespace bench
