#pragma once
// The command shell's parts: the sysop's shell program, a child's signals and
// terminal, reaping and ending a process group. Running a driver on the caller
// link, or the sysop's shell on the console, joins the rooms above and lives
// with them (attach/programs.h). No state.
#include <signal.h>

#include <sys/types.h>

#include <string>

namespace kestrel {

// A child's signals as a program expects them: the defaults, none blocked.
void ResetChildSignals();
// The terminal a child must own as its foreground, or -1: `fd` when it is the
// door's controlling terminal (a host's pty, the sysop's own on a local call),
// or a child in its own group would be stopped by its first read.
int ForegroundTerminal(int fd);
// Makes `group` the foreground of the terminal on `fd` (nothing for -1).
void GiveTerminal(int fd, pid_t group);
// Reaps child `pid`, waiting for it when `wait`; true once it has ended (status
// 0 when it was no child any more).
bool Reap(pid_t pid, int& status, bool wait);
// Ends process group `pid`: SIGHUP, then SIGKILL once `grace_ms` have passed or
// the leader has ended; waits for the leader, so this blocks for at most
// `grace_ms` and the kill's reaping. Gives the leader's wait status.
int EndProcessGroup(pid_t pid, int grace_ms = 500);

// The sysop's interactive shell program: $SHELL, else /bin/sh.
std::string SysopShell();

// While the sysop's shell runs in the foreground, Ctrl-C and Ctrl-\ are the
// shell's, not the waiting program's: ignored here from construction (before
// the fork) until destruction; the child sets them back to their defaults.
class InterruptsLeftToChild {
 public:
  InterruptsLeftToChild();
  ~InterruptsLeftToChild();
  InterruptsLeftToChild(const InterruptsLeftToChild&) = delete;
  InterruptsLeftToChild& operator=(const InterruptsLeftToChild&) = delete;

 private:
  struct sigaction old_int_ {}, old_quit_ {};
};

}  // namespace kestrel
