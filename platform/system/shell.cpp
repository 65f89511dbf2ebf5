#include "platform/system/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system/clock.h"
#include "platform/console/console.h"
#include "platform/attach/console_share.h"
#include "platform/system/diagnostics.h"
#include "platform/link/link_drivers.h"
#include "platform/link/link_relay.h"
#include "platform/system/process.h"
#include "platform/link/serial_kit.h"
#include "platform/system/system.h"

namespace kestrel {
namespace {

constexpr int kGraceMs = 500;      // between the hang-up and the kill of a driver
// A driver out of time may be mid-transfer: it gets longer to close its files.
constexpr int kOutOfTimeGraceMs = 3000;
constexpr int kWaitSliceMs = 250;  // how late a hang-up may be seen during a wait

pid_t g_driver = -1;  // the running driver, also its process group

// A driver is a real process and runs in real time, whatever clock the door's
// rules read.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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

int EndDriverGroup(pid_t pid, int grace_ms = kGraceMs) {
  int status = 0;
  kill(-pid, SIGHUP);
  for (int waited = 0; waited < grace_ms; waited += 20) {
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

// Waits for the driver, serving its streams meanwhile. A hang-up, from the host
// or by the caller, ends it instead: a driver blocked on a gone caller would
// hold the node for ever.
// A driver past `deadline` (monotonic ms, -1 none) is ended too and `ran_out` set.
int WaitForDriver(pid_t pid, DriverStreams& streams, int64_t deadline, bool& ran_out) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  bool caller_gone = false;
  // The relay's sends to a caller who stopped reading end at the same moment.
  if (deadline >= 0) SetSendDeadline(TheClock().MonotonicMs() + (deadline - SteadyMs()));
  for (;;) {
    if (Reap(pid, status, false)) break;
    if (HangupNoted() || (LinkIsOpen() && CarrierLost())) {
      caller_gone = true;
      status = EndDriverGroup(pid);
      break;
    }
    int slice = kWaitSliceMs;
    if (deadline >= 0) {
      int64_t left = deadline - SteadyMs();
      if (left <= 0) {
        ran_out = true;
        caller_gone = true;  // what it left for the caller is not waited for
        status = EndDriverGroup(pid, kOutOfTimeGraceMs);
        break;
      }
      slice = static_cast<int>(std::min<int64_t>(slice, left));
    }
    ServeDriver(streams, pidfd, slice);
  }
  SetSendDeadline(-1);
  if (pidfd >= 0) close(pidfd);
  FinishDriverStreams(streams, caller_gone);
  return status;
}

// The sysop's line about a driver that failed; a clean end says nothing.
void DiagnoseEnd(const std::string& command, int status) {
  std::string what;
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return;
    what = "ended with exit status " + std::to_string(code);
    if (code == 127) what += " (the command was not found)";
    if (code == 126) what += " (the command is not executable)";
  } else if (WIFSIGNALED(status)) {
    what = "was ended by signal " + std::to_string(WTERMSIG(status));
  } else {
    return;
  }
  Diagnose("protocol driver \"" + command + "\" " + what);
}

}  // namespace

int RunCommandLine(const std::string& command, const std::vector<std::string>& args, int64_t limit_ms,
                   bool* ran_out) {
  if (ran_out) *ran_out = false;
  if (command.find_first_not_of(" \t") == std::string::npos) return -1;
  // The data go in as "$@", so nothing in them is ever read as shell text.
  std::string script = command + " \"$@\"";
  std::vector<const char*> argv = {"sh", "-c", script.c_str(), "sh"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  RunBeforeWait();  // the caller sees the screen before the driver takes the line
  DriverStreams streams;
  if (!OpenDriverStreams(streams)) {
    Diagnose("protocol driver \"" + command + "\" not started: " + std::strerror(errno));
    return -1;
  }
  int in = streams.in, out = streams.out;
  int terminal = ForegroundTerminal(in >= 0 ? in : 0);  // the driver's standard input
  // The driver may share the sysop's terminal (its standard streams on a local
  // call): curses lets go of it meanwhile.
  console::Suspend();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    console::Resume();
    CloseDriverEnds(streams);
    FinishDriverStreams(streams, true);
    Diagnose("protocol driver \"" + command + "\" not started: " + std::strerror(err));
    return -1;
  }
  if (pid == 0) {
    setpgid(0, 0);
    GiveTerminal(terminal, getpid());
    ResetChildSignals();
    // Moved out of the way first: a link opened while the door's own standard
    // streams were closed may sit on 0, 1 or 2, marked close-on-exec.
    int high_in = in >= 0 ? fcntl(in, F_DUPFD_CLOEXEC, 10) : -1;
    int high_out = out >= 0 ? fcntl(out, F_DUPFD_CLOEXEC, 10) : -1;
    int high_err = fcntl(streams.err, F_DUPFD_CLOEXEC, 10);
    if (high_in >= 0) dup2(high_in, 0);
    if (high_out >= 0) dup2(high_out, 1);
    // Its messages are the sysop's, never the caller's.
    if (high_err >= 0) dup2(high_err, 2);
    // Behind the relay the driver must not reach the link past the telnet layer.
    if (streams.relay >= 0) {
      for (int fd : {LinkInFd(), LinkOutFd()})
        if (fd > 2) close(fd);
    }
    execv("/bin/sh", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  setpgid(pid, pid);
  GiveTerminal(terminal, pid);
  CloseDriverEnds(streams);
  g_driver = pid;
  AtEndProcess(EndRunningDriver);
  const int64_t deadline = limit_ms < 0 ? -1 : SteadyMs() + limit_ms;
  bool out_of_time = false;
  int status = WaitForDriver(pid, streams, deadline, out_of_time);
  g_driver = -1;
  GiveTerminal(terminal, getpgrp());
  console::Resume();
  if (out_of_time) {
    Diagnose("protocol driver \"" + command + "\" was still running when the caller's time ran out (" +
             std::to_string(limit_ms / 1000) + " s): its process group was ended");
    if (ran_out) *ran_out = true;
  } else {
    DiagnoseEnd(command, status);
  }
  return StatusOf(status);
}

std::string SysopShell() {
  std::string shell = GetEnv("SHELL");
  return shell.empty() ? "/bin/sh" : shell;
}

InterruptsLeftToChild::InterruptsLeftToChild() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, &old_int_);
  sigaction(SIGQUIT, &ign, &old_quit_);
}

InterruptsLeftToChild::~InterruptsLeftToChild() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGQUIT, &old_quit_, nullptr);
}

void RunInteractiveShell() {
  RunBeforeWait();  // the caller's notice leaves before the sysop goes
  // Headless, the sysop is at a viewer: the shell runs on that terminal.
  if (!console::HasTerminal()) {
    share::RunShellAtViewer();
    return;
  }
  std::string shell = SysopShell();
  std::string console_path = GetEnv("KESTREL_CONSOLE");
  console::Suspend();
  console::ClearSuspended();
  std::fflush(nullptr);
  {
    InterruptsLeftToChild interrupts;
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
  }
  console::Resume();
}

}  // namespace kestrel
