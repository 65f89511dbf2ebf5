// tarnwick-node: one caller's connection on the standard streams, as systemd's
// socket activation (Accept=yes) or inetd hands it over, made into a door call:
// a node directory of its own, DOOR32.SYS for the caller, and the door run there
// headless on the sysop's set-up. With --rlogin the calling board's start-up
// comes first and names the caller.
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "node/node_dir.h"
#include "node/rlogin.h"

namespace {

using tarnwick::node::NodeCall;

constexpr char kVersion[] = "tarnwick-node 1.0";
constexpr int kStartupSeconds = 10;

constexpr char kUsage[] =
    "usage: tarnwick-node [--rlogin] [--utf8] [--setup DIR] [--state DIR] [--door PATH]\n"
    "                     [--name NAME] [--minutes N]\n"
    "\n"
    "Serves one connection on the standard streams (systemd's Accept=yes or inetd):\n"
    "a fresh node directory under the state directory, DOOR32.SYS for the caller,\n"
    "and the door run there headless on the set-up directory.\n"
    "\n"
    "  --rlogin       the calling board's rlogin start-up names the caller; then\n"
    "                 raw bytes (without it the node speaks telnet)\n"
    "  --utf8         the caller's terminal speaks UTF-8, not CP437\n"
    "  --setup DIR    the sysop's set-up: TARNWICK.DAT, tarnwick.cfg, drivers, files\n"
    "                 (default $TARNWICK_SETUP, else the installed examples)\n"
    "  --state DIR    where the node directories are made (default\n"
    "                 $STATE_DIRECTORY, else /var/lib/tarnwick-node)\n"
    "  --door PATH    the door binary (default: tarnwick beside this program)\n"
    "  --name NAME    the caller's name on a telnet call (default Guest)\n"
    "  --minutes N    the caller's minutes (default 60)\n"
    "  --help, --version\n";

struct Options {
  bool rlogin = false, utf8 = false;
  std::string setup, state, door, name = "Guest";
  int minutes = 60;
};

// Set by the signal handler: the door to pass a hang-up on to, or the wish to end.
volatile sig_atomic_t g_door_pid = 0;
volatile sig_atomic_t g_stop = 0;

void OnSignal(int sig) {
  if (g_door_pid > 0)
    kill(static_cast<pid_t>(g_door_pid), sig);
  else
    g_stop = 1;
}

bool g_to_syslog = false;

// One line for the sysop: on standard error, or in the system log where
// standard error is the caller's own connection. Control characters never pass.
void Say(const std::string& line) {
  std::string clean;
  for (unsigned char c : line) clean += (c < 32 || c >= 127) ? '?' : static_cast<char>(c);
  if (g_to_syslog)
    syslog(LOG_NOTICE, "%s", clean.c_str());
  else
    std::fprintf(stderr, "tarnwick-node: %s\n", clean.c_str());
}

bool SameFile(int a, int b) {
  struct stat sa{}, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ProgramDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// 0: go on; otherwise the exit status for an answer or a usage error.
int ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string minutes;
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (a == "--version") {
      std::printf("%s\n", kVersion);
      return -1;
    } else if (a == "--rlogin") {
      o.rlogin = true;
    } else if (a == "--utf8") {
      o.utf8 = true;
    } else if (a == "--setup" ? value(o.setup)
               : a == "--state" ? value(o.state)
               : a == "--door"  ? value(o.door)
               : a == "--name"  ? value(o.name)
                                : false) {
    } else if (a == "--minutes" && value(minutes) && !minutes.empty() && minutes.size() <= 4 &&
               minutes.find_first_not_of("0123456789") == std::string::npos && std::stoi(minutes) > 0) {
      o.minutes = std::stoi(minutes);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  const std::string here = ProgramDir();
  if (o.setup.empty()) o.setup = EnvOr("TARNWICK_SETUP", here + "/../share/doc/tarnwick/examples");
  if (o.state.empty()) o.state = EnvOr("STATE_DIRECTORY", "/var/lib/tarnwick-node");
  // systemd may name several state directories, separated by colons: the first is ours.
  o.state = o.state.substr(0, o.state.find(':'));
  if (o.door.empty()) o.door = here + "/tarnwick";
  return 0;
}

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The calling board's start-up, read a byte at a time so that nothing of the
// call after it is taken from the door. False, with the reason, when it is
// malformed, too long, cut off or not complete in time.
bool ReadRloginStartup(tarnwick::node::RloginStartup& out, std::string& problem) {
  using tarnwick::node::StartupState;
  const long long deadline = NowMs() + kStartupSeconds * 1000LL;
  std::string bytes;
  for (;;) {
    const auto parse = tarnwick::node::ParseRloginStartup(bytes);
    if (parse.state == StartupState::kMalformed) {
      problem = "malformed rlogin start-up: " + parse.problem;
      return false;
    }
    if (parse.state == StartupState::kComplete) {
      out = parse.fields;
      return true;
    }
    const long long left = deadline - NowMs();
    if (left <= 0 || g_stop) {
      problem = g_stop ? "ended during the rlogin start-up"
                       : "no complete rlogin start-up within " + std::to_string(kStartupSeconds) + " seconds";
      return false;
    }
    pollfd p{0, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t n = read(0, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      problem = "the caller left during the rlogin start-up";
      return false;
    }
    bytes += c;
  }
}

// A connection closed with bytes of the board's still unread is reset, and the
// reset can take the refusal with it: the rest is read away first, for a moment.
void DrainAndClose() {
  shutdown(1, SHUT_WR);
  const long long deadline = NowMs() + 2000;
  char buf[4096];
  for (long long left; (left = deadline - NowMs()) > 0;) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    if (read(0, buf, sizeof buf) <= 0) break;
  }
}

std::string Peer() {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getpeername(0, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    port = ntohs(in->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// Runs the door in `dir` until it ends; its exit status.
int RunDoor(const Options& o, const std::string& dir, const NodeCall& call) {
  std::string link = call.telnet ? "fd:0,telnet" : "fd:0";
  if (o.utf8) link += ",utf8";
  const pid_t pid = fork();
  if (pid < 0) {
    Say("cannot start the door: " + std::string(std::strerror(errno)));
    return 1;
  }
  if (pid == 0) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) signal(sig, SIG_DFL);
    // The drop file names the link; a KESTREL_COM1 left in the node's
    // environment must not win over it.
    setenv("KESTREL_COM1", link.c_str(), 1);
    setenv("KESTREL_CONSOLE", "none", 1);
    if (!std::getenv("KESTREL_RUN_DIR") && std::getenv("RUNTIME_DIRECTORY")) {
      const std::string run = EnvOr("RUNTIME_DIRECTORY", "");
      setenv("KESTREL_RUN_DIR", run.substr(0, run.find(':')).c_str(), 1);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(o.door.c_str(), "tarnwick", "tarnwick.cfg", static_cast<char*>(nullptr));
    _exit(127);
  }
  g_door_pid = pid;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_door_pid = 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) Say("cannot run the door " + o.door);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int answered = ParseOptions(argc, argv, o)) return answered < 0 ? 0 : answered;

  // Under a socket unit standard error may be the connection itself.
  if (SameFile(0, 2)) {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) dup2(null_fd, 2);
    openlog("tarnwick-node", LOG_PID, LOG_DAEMON);
    g_to_syslog = true;
  }
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);

  const std::string peer = Peer();
  NodeCall call;
  call.minutes = o.minutes;
  call.name = tarnwick::node::CleanText(o.name, tarnwick::node::kNameField);
  if (call.name.empty()) call.name = "Guest";
  if (o.rlogin) {
    tarnwick::node::RloginStartup startup;
    std::string problem;
    if (!ReadRloginStartup(startup, problem)) {
      Say("call from " + peer + " ended: " + problem);
      // The rlogin way of refusing: a byte 1 and the reason.
      const std::string refusal = "\001tarnwick-node: no call: " + problem + "\r\n";
      (void)!write(1, refusal.data(), refusal.size());
      DrainAndClose();
      return 1;
    }
    const auto who = tarnwick::node::SplitBoardTag(startup.server_user);
    call.telnet = false;
    call.name = who.name;
    call.tag = who.tag;
    call.ansi = tarnwick::node::TerminalIsAnsi(startup.terminal);
    if (!startup.speed.empty() && startup.speed.find_first_not_of('0') != std::string::npos)
      call.speed = startup.speed.substr(startup.speed.find_first_not_of('0'));
  }

  std::string dir, error;
  int lock_fd = -1;
  call.node = tarnwick::node::ClaimNode(o.state, dir, lock_fd, error);
  if (call.node == 0 || !tarnwick::node::FillNode(dir, o.setup, call, error)) {
    Say("call from " + peer + " ended: " + error);
    return 1;
  }
  // The start-up is answered only once the call can go ahead.
  if (o.rlogin && write(1, "", 1) != 1) {
    Say("node " + std::to_string(call.node) + ": the caller left before the call");
    return 0;
  }
  Say("node " + std::to_string(call.node) + ": call from " + peer +
      (call.tag.empty() ? "" : " (board " + call.tag + ")") + " for " + call.name + " in " + dir);
  const int status = RunDoor(o, dir, call);
  // The number is free again before the sysop reads that the door ended.
  close(lock_fd);
  Say("node " + std::to_string(call.node) + ": door ended with status " + std::to_string(status));
  return status;
}
