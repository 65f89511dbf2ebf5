#include "platform/system/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/system.h"

namespace kestrel {

void ResetChildSignals() {
  for (int sig : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGTTOU, SIGTTIN, SIGTSTP})
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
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

int EndProcessGroup(pid_t pid, int grace_ms) {
  int status = 0;
  kill(-pid, SIGHUP);
  bool reaped = false;
  for (int waited = 0; waited < grace_ms && !reaped; waited += 20) {
    reaped = Reap(pid, status, false);
    if (!reaped) poll(nullptr, 0, 20);
  }
  kill(-pid, SIGKILL);  // the leader and anything it left behind
  // Reaped once only: a second wait finds no child and would make the status 0.
  if (!reaped) Reap(pid, status, true);
  return status;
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

}  // namespace kestrel
