#include "platform/attach/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/attach/console_share.h"
#include "platform/console/console.h"
#include "platform/link/caller_presence.h"
#include "platform/link/link_drivers.h"
#include "platform/link/link_relay.h"
#include "platform/link/serial_kit.h"
#include "platform/system/clock.h"
#include "platform/system/diagnostics.h"
#include "platform/system/process.h"
#include "platform/system/shell.h"
#include "platform/system/system.h"

namespace kestrel {
namespace {

// A driver out of time may be mid-transfer: it gets longer to close its files.
constexpr int kOutOfTimeGraceMs = 3000;
constexpr int kWaitSliceMs = 250;  // how late a hang-up may be seen during a wait

pid_t g_driver = -1;  // the running driver, also its process group
std::vector<std::string> g_closing_lines;  // of the last run's standard error

// A driver is a real process and runs in real time, whatever clock the door's
// rules read.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void EndRunningDriver() {
  if (g_driver <= 0) return;
  pid_t pid = g_driver;
  g_driver = -1;
  EndProcessGroup(pid);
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
      status = EndProcessGroup(pid);
      break;
    }
    int slice = kWaitSliceMs;
    if (deadline >= 0) {
      int64_t left = deadline - SteadyMs();
      if (left <= 0) {
        ran_out = true;
        caller_gone = true;  // what it left for the caller is not waited for
        status = EndProcessGroup(pid, kOutOfTimeGraceMs);
        break;
      }
      slice = static_cast<int>(std::min<int64_t>(slice, left));
    }
    ServeDriver(streams, pidfd, slice);
  }
  SetSendDeadline(-1);
  if (pidfd >= 0) close(pidfd);
  FinishDriverStreams(streams, caller_gone);
  g_closing_lines = std::move(streams.err_tail);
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
  g_closing_lines.clear();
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
  // What the idle wait saw of the line before the run stands for nothing after it.
  ThePresence().LineGoesStale();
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

const std::vector<std::string>& DriverClosingLines() { return g_closing_lines; }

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
