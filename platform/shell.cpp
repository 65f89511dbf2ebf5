#include "platform/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/link_drivers.h"
#include "platform/process.h"
#include "platform/serial_kit.h"
#include "platform/system.h"

namespace kestrel {
namespace {

constexpr int kGraceMs = 500;      // between the hang-up and the kill of a driver
constexpr int kWaitSliceMs = 250;  // how late a hang-up may be seen during a wait

pid_t g_driver = -1;  // the running driver, also its process group

void ResetChildSignals() {
  for (int sig : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGTTOU, SIGTTIN, SIGTSTP})
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The terminal the driver must own as its foreground, or -1: its standard input
// when that is the door's controlling terminal (a host's pty, the sysop's own on a
// local call), or a driver in its own group would be stopped by its first read.
int ForegroundTerminal(int fd) {
  if (fd < 0 || !isatty(fd)) return -1;
  return tcgetpgrp(fd) == getpgrp() ? fd : -1;
}

void GiveTerminal(int fd, pid_t group) {
  if (fd < 0) return;
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGTTOU, &ign, &old);
  tcsetpgrp(fd, group);
  sigaction(SIGTTOU, &old, nullptr);
}

bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Reap(pid_t pid, int& status, bool wait) {
  for (;;) {
    pid_t r = waitpid(pid, &status, wait ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // no such child any more
      status = 0;
      return true;
    }
    return false;
  }
}

int EndDriverGroup(pid_t pid) {
  int status = 0;
  kill(-pid, SIGHUP);
  for (int waited = 0; waited < kGraceMs; waited += 20) {
    if (Reap(pid, status, false)) break;
    poll(nullptr, 0, 20);
  }
  kill(-pid, SIGKILL);  // the leader and anything it left behind
  Reap(pid, status, true);
  return status;
}

void EndRunningDriver() {
  if (g_driver <= 0) return;
  pid_t pid = g_driver;
  g_driver = -1;
  EndDriverGroup(pid);
}

// Waits for the driver. A hang-up, from the host or by the caller, ends it
// instead: a driver blocked on a gone caller would hold the node for ever.
int WaitForDriver(pid_t pid) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  for (;;) {
    if (Reap(pid, status, false)) break;
    if (HangupNoted() || (LinkIsOpen() && CarrierLost())) {
      status = EndDriverGroup(pid);
      break;
    }
    pollfd pf{pidfd, POLLIN, 0};
    poll(&pf, pidfd >= 0 ? 1 : 0, kWaitSliceMs);
  }
  if (pidfd >= 0) close(pidfd);
  return status;
}

}  // namespace

int RunCommandLine(const std::string& command, const std::vector<std::string>& args) {
  if (command.find_first_not_of(" \t") == std::string::npos) return -1;
  // The data go in as "$@", so nothing in them is ever read as shell text.
  std::string script = command + " \"$@\"";
  std::vector<const char*> argv = {"sh", "-c", script.c_str(), "sh"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  RunBeforeWait();  // the caller sees the screen before the driver takes the line
  int in = LinkInFd(), out = LinkOutFd();
  int terminal = ForegroundTerminal(in >= 0 ? in : 0);  // the driver's standard input
  bool quiet_errors = out >= 0 && SameFile(2, out);  // no messages into the caller's stream
  // The driver may share the sysop's terminal (its standard streams on a local
  // call, its messages on any call): curses lets go of it meanwhile.
  console::Suspend();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    console::Resume();
    return -1;
  }
  if (pid == 0) {
    setpgid(0, 0);
    GiveTerminal(terminal, getpid());
    ResetChildSignals();
    // Moved out of the way first: a link opened while the door's own standard
    // streams were closed may sit on 0 or 1, marked close-on-exec.
    int high_in = in >= 0 ? fcntl(in, F_DUPFD_CLOEXEC, 10) : -1;
    int high_out = out >= 0 ? fcntl(out, F_DUPFD_CLOEXEC, 10) : -1;
    if (high_in >= 0) dup2(high_in, 0);
    if (high_out >= 0) dup2(high_out, 1);
    if (quiet_errors) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
    }
    execv("/bin/sh", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  setpgid(pid, pid);
  GiveTerminal(terminal, pid);
  g_driver = pid;
  AtEndProcess(EndRunningDriver);
  int status = WaitForDriver(pid);
  g_driver = -1;
  GiveTerminal(terminal, getpgrp());
  console::Resume();
  return StatusOf(status);
}

void RunInteractiveShell() {
  if (!console::HasTerminal()) return;
  std::string shell = GetEnv("SHELL");
  if (shell.empty()) shell = "/bin/sh";
  std::string console_path = GetEnv("KESTREL_CONSOLE");
  RunBeforeWait();  // the caller's notice leaves before the sysop goes
  console::Suspend();
  std::fflush(nullptr);
  // The sysop's Ctrl-C belongs to the shell, not to the door waiting for it.
  struct sigaction ign {}, old_int {}, old_quit {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, &old_int);
  sigaction(SIGQUIT, &ign, &old_quit);
  pid_t pid = fork();
  if (pid == 0) {
    ResetChildSignals();
    if (!console_path.empty()) {
      int fd = open(console_path.c_str(), O_RDWR);
      if (fd >= 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
      }
    }
    execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    Reap(pid, status, true);
    // A job-control shell may leave its own group in the foreground.
    if (console_path.empty() && isatty(0)) GiveTerminal(0, getpgrp());
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  console::Resume();
}

}  // namespace kestrel
