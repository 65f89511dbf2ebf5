/*
 * Starts a program in its own process group and observes it from outside, through loopback
 * connections, the kernel's socket table and its log file. Waiting goes through Within, which
 * polls a condition up to a limit. GroupProcess remembers when its child has been reaped, because
 * the child can be waited for only once.
 */
#include "support/node_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrel::testing {

int FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed address asks for port 0, so the kernel picks a free one; getsockname then reads
  // back its choice.
  bind(s, reinterpret_cast<sockaddr*>(&a), len);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

int ConnectLoopback(int port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The local port stays 0: only the source address is fixed, and the kernel picks the port.
    if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ListeningOnLoopback(int port) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X 00000000:0000 0A", port);
  return FileText("/proc/net/tcp").find(wanted) != std::string::npos;
}

bool Within(int ms, const std::function<bool()>& done) {
  using Clock = std::chrono::steady_clock;
  for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look, so a condition that came true during the final sleep still counts, and an ms of
  // 0 gets one check.
  return done();
}

std::string FileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string FileLine(const std::string& path, int n) {
  std::istringstream in(FileText(path));
  std::string line;
  for (int i = 0; i < n; ++i)
    if (!std::getline(in, line)) return "";
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

GroupProcess::GroupProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env, const std::string& log)
    : log_(log) {
  pid_ = fork();
  if (pid_ == 0) {
    // Parent and child both set the group, so it exists whichever runs first: before the exec
    // here, and before the parent can signal it.
    setpgid(0, 0);
    // An ignored signal stays ignored across exec, so the default is put back for the program.
    signal(SIGINT, SIG_DFL);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec fails; _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  if (pid_ > 0) setpgid(pid_, pid_);
}

GroupProcess::~GroupProcess() {
  if (pid_ <= 0) return;
  if (!reaped_) {
    SignalGroup(SIGTERM);
    if (Wait(15000) == -1) {
      SignalGroup(SIGKILL);
      Wait(5000);
    }
  }
}

void GroupProcess::SignalGroup(int sig) {
  // A negative pid addresses the whole group, so programs the child started are reached too. The
  // guard matters: after a failed fork pid_ is -1, and its negation would name process 1.
  if (pid_ > 0) kill(-pid_, sig);
}

int GroupProcess::Wait(int ms) {
  int status = 0;
  if (reaped_) return 0;
  if (!Within(ms, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
  reaped_ = true;
  // Death by a signal is reported as the shell does: SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kestrel::testing
