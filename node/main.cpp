// tarnwick-node: one caller's connection on the standard streams, as systemd's
// socket activation (Accept=yes) or inetd hands it over, made into a door call:
// a node directory of its own, DOOR32.SYS for the caller, and the door run there
// headless on the sysop's set-up. With --rlogin the calling board's start-up
// comes first and names the caller.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "node/bounded_read.h"
#include "node/caller_address.h"
#include "node/node_dir.h"
#include "node/proxy_reader.h"
#include "node/rlogin.h"
#include "platform/system/system.h"

namespace {

using tarnwick::node::CallerAddress;
using tarnwick::node::Claim;
using tarnwick::node::ClaimEnd;
using tarnwick::node::NodeCall;
using tarnwick::node::NowMs;

// The project version, which the build passes to both programs and the manual pages.
constexpr char kVersion[] = "tarnwick-node " TARNWICK_VERSION;
constexpr int kStartupSeconds = 10;
constexpr char kAllBusy[] = "All nodes are busy; please call again later.";
constexpr char kSourceBusy[] = "Too many calls from your address; please call again later.";

constexpr char kUsage[] =
    "usage: tarnwick-node [--proxy] [--rlogin] [--utf8] [--setup DIR] [--state DIR]\n"
    "                     [--logs DIR] [--door PATH] [--name NAME] [--minutes N]\n"
    "                     [--max-nodes N] [--per-source N] [--records PATH]\n"
    "\n"
    "Serves one connection on the standard streams (systemd's Accept=yes or inetd):\n"
    "a fresh node directory under the state directory, DOOR32.SYS for the caller,\n"
    "and the door run there headless on the set-up directory.\n"
    "\n"
    "  --proxy         the connection begins with a balancer's PROXY header\n"
    "                  (version 1 or 2), which names the caller's address\n"
    "  --rlogin        the calling board's rlogin start-up names the caller; then\n"
    "                  raw bytes (without it the node speaks telnet)\n"
    "  --utf8          the caller's terminal speaks UTF-8, not CP437\n"
    "  --setup DIR     the sysop's set-up: TARNWICK.DAT, tarnwick.cfg, drivers, files\n"
    "                  (default $TARNWICK_SETUP, else the installed examples)\n"
    "  --state DIR     where the node directories are made (default the first of\n"
    "                  $STATE_DIRECTORY, else /var/lib/tarnwick-node)\n"
    "  --logs DIR      the door log and KESTRL.ERR of every node (default the first\n"
    "                  of $LOGS_DIRECTORY, else logs in the state directory)\n"
    "  --door PATH     the door binary (default: tarnwick beside this program)\n"
    "  --name NAME     the caller's name on a telnet call (default Guest)\n"
    "  --minutes N     the caller's minutes (default 60)\n"
    "  --max-nodes N   calls at once, in all (default 32)\n"
    "  --per-source N  calls at once from one address (default 2)\n"
    "  --records PATH  every download a row in this SQLite database (an absolute\n"
    "                  path), written into each node's configuration\n"
    "  --help, --version\n";

struct Options {
  bool proxy = false, rlogin = false, utf8 = false;
  std::string setup, state, logs, door, name = "Guest", records;
  int minutes = 60;
  tarnwick::node::Caps caps;
};

// One row per option: a switch, a word, or a whole number from 1 to `most`.
struct OptionRow {
  std::string_view name;
  bool Options::*flag = nullptr;
  std::string Options::*word = nullptr;
  int Options::*number = nullptr;
  int tarnwick::node::Caps::*cap = nullptr;
  int most = 0;
};
const OptionRow kOptions[] = {
    {"--proxy", &Options::proxy},
    {"--rlogin", &Options::rlogin},
    {"--utf8", &Options::utf8},
    {"--setup", nullptr, &Options::setup},
    {"--state", nullptr, &Options::state},
    {"--logs", nullptr, &Options::logs},
    {"--door", nullptr, &Options::door},
    {"--records", nullptr, &Options::records},
    {"--name", nullptr, &Options::name},
    {"--minutes", nullptr, nullptr, &Options::minutes, nullptr, 9999},
    {"--max-nodes", nullptr, nullptr, nullptr, &tarnwick::node::Caps::max_nodes, tarnwick::node::kMaxNodes},
    {"--per-source", nullptr, nullptr, nullptr, &tarnwick::node::Caps::per_source, tarnwick::node::kMaxNodes},
};

// Set by the signal handler: the door to pass a hang-up on to, or the wish to end.
volatile sig_atomic_t g_door_pid = 0;
volatile sig_atomic_t g_stop = 0;

void OnSignal(int sig) {
  g_stop = 1;
  if (g_door_pid > 0) kill(static_cast<pid_t>(g_door_pid), sig);
}

bool g_to_syslog = false;

// One line for the sysop: on standard error, or in the system log where
// standard error is the caller's own connection. Control characters never pass.
// A debug line goes on standard error with the "<7>" prefix by which the
// journal knows its priority.
void Say(const std::string& line, int priority = LOG_NOTICE) {
  std::string clean;
  for (unsigned char c : line) clean += (c < 32 || c >= 127) ? '?' : static_cast<char>(c);
  if (g_to_syslog)
    syslog(priority, "%s", clean.c_str());
  else
    std::fprintf(stderr, "%starnwick-node: %s\n", priority == LOG_DEBUG ? "<7>" : "", clean.c_str());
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

// The first directory an environment variable names: systemd separates several by colons.
std::string FirstDirOf(const char* name) {
  const char* v = std::getenv(name);
  const std::string all = v ? v : "";
  return all.substr(0, all.find(':'));
}

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "tarnwick-node: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// 0: go on; otherwise the exit status for an answer or a usage error.
int ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    if (a == "--version") {
      std::printf("%s\n", kVersion);
      return -1;
    }
    const OptionRow* row = nullptr;
    for (const OptionRow& r : kOptions)
      if (r.name == a) row = &r;
    if (!row) return UsageError((a.empty() || a[0] != '-' ? "unexpected word " : "unknown option ") + std::string(a));
    if (row->flag) {
      o.*row->flag = true;
      continue;
    }
    if (i + 1 >= argc) return UsageError(std::string(a) + " needs a value");
    const std::string value = argv[++i];
    if (row->word) {
      o.*row->word = value;
      // Every node's door must find the same database, whatever its directory.
      if (row->word == &Options::records && (value.empty() || value[0] != '/'))
        return UsageError("--records takes the database's absolute path, not " + value);
      continue;
    }
    const bool digits = !value.empty() && value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
    const int n = digits ? std::stoi(value) : 0;
    if (n < 1 || n > row->most)
      return UsageError(std::string(a) + " takes a whole number from 1 to " + std::to_string(row->most));
    if (row->number) o.*row->number = n;
    if (row->cap) o.caps.*row->cap = n;
  }
  const std::string here = ProgramDir();
  if (o.setup.empty()) {
    const char* setup = std::getenv("TARNWICK_SETUP");
    o.setup = setup && *setup ? setup : here + "/../share/doc/tarnwick/examples";
  }
  // An explicit --state is taken as given; only the variable may name several.
  if (o.state.empty()) o.state = FirstDirOf("STATE_DIRECTORY");
  if (o.state.empty()) o.state = "/var/lib/tarnwick-node";
  if (o.logs.empty()) o.logs = FirstDirOf("LOGS_DIRECTORY");
  if (o.logs.empty()) o.logs = o.state + "/logs";
  if (o.door.empty()) o.door = here + "/tarnwick";
  return 0;
}

// The calling board's start-up, read a byte at a time so that nothing of the
// call after it is taken from the door. False, with the reason, when it is
// malformed, too long, cut off or not complete in time.
bool ReadRloginStartup(tarnwick::node::RloginStartup& out, std::string& problem) {
  using tarnwick::node::StartupState;
  tarnwick::node::StartupParse parse;
  const auto in = tarnwick::node::ReadBounded(0, kStartupSeconds * 1000, &g_stop, [&](const std::string& bytes) {
    parse = tarnwick::node::ParseRloginStartup(bytes);
    return parse.state == StartupState::kIncomplete ? size_t{1} : size_t{0};
  });
  if (parse.state == StartupState::kMalformed) {
    problem = "malformed rlogin start-up: " + parse.problem;
    return false;
  }
  if (in.done) {
    out = parse.fields;
    return true;
  }
  problem = in.closed    ? "the caller left during the rlogin start-up"
            : in.stopped ? "ended during the rlogin start-up"
                         : "no complete rlogin start-up within " + std::to_string(kStartupSeconds) + " seconds";
  return false;
}

// A connection closed with bytes of the caller's still unread is reset, and the
// reset can take the refusal with it: the rest is read away first, for a moment.
void DrainAndClose() {
  shutdown(1, SHUT_WR);
  const long long deadline = NowMs() + 2000;
  char buf[4096];
  for (long long left; (left = deadline - NowMs()) > 0 && !g_stop;) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    if (read(0, buf, sizeof buf) <= 0) break;
  }
}

// A call that cannot go ahead: the sysop's line, the caller's (byte 1 and the
// reason for a calling board, a plain line for a telnet caller where there is
// one for it), and the close. The node's exit status.
int Refuse(const Options& o, const CallerAddress& from, const std::string& problem, const std::string& to_caller) {
  Say("call from " + from.Text() + " refused: " + problem);
  const std::string text = o.rlogin ? "\001tarnwick-node: no call: " + (to_caller.empty() ? problem : to_caller) + "\r\n"
                           : to_caller.empty() ? ""
                                               : to_caller + "\r\n";
  if (!text.empty()) (void)!write(1, text.data(), text.size());
  DrainAndClose();
  return 1;
}

// What a door's exit status says of its end, for the call's last line.
std::string HowItEnded(int status) {
  if (status == 0) return "its orderly end";
  if (status > 128) return "ended by signal " + std::to_string(status - 128);
  return status == 1 ? "an error" : "no door run";
}

// Runs the door in the claimed directory until it ends; its exit status. The
// door inherits the claim and holds it until it ends, whatever becomes of this
// process. A signal from before the start reaches the door as soon as it runs.
int RunDoor(const Options& o, const Claim& claim, const NodeCall& call, const CallerAddress& from) {
  std::string link = call.telnet ? "fd:0,telnet" : "fd:0";
  if (o.utf8) link += ",utf8";
  sigset_t ends, before;
  sigemptyset(&ends);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ends, sig);
  sigprocmask(SIG_BLOCK, &ends, &before);
  if (g_stop) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    Say("cannot start the door: " + std::string(std::strerror(err)));
    return 1;
  }
  if (pid == 0) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // The drop file names the link; a KESTREL_COM1 left in the node's
    // environment must not win over it.
    setenv("KESTREL_COM1", link.c_str(), 1);
    setenv("KESTREL_CONSOLE", "none", 1);
    setenv("KESTREL_CALLER_ADDRESS", from.Text().c_str(), 1);
    if (!std::getenv("KESTREL_RUN_DIR")) {
      const std::string run = FirstDirOf("RUNTIME_DIRECTORY");
      if (!run.empty()) setenv("KESTREL_RUN_DIR", run.c_str(), 1);
    }
    const int held = fcntl(claim.dir_fd, F_DUPFD, 3);  // without close-on-exec: the door's to keep
    if (held < 0 || fchdir(claim.dir_fd) != 0) _exit(126);
    setenv("KESTREL_CLAIM_FD", std::to_string(held).c_str(), 1);
    execl(o.door.c_str(), "tarnwick", "tarnwick.cfg", static_cast<char*>(nullptr));
    _exit(127);
  }
  g_door_pid = pid;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_door_pid = 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) Say("cannot run the door " + o.door);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The logs directory as an absolute path, checked and made where missing.
bool PrepareLogs(std::string& logs, std::string& error) {
  if (!logs.empty() && logs[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
      error = "cannot find the current directory: " + std::string(std::strerror(errno));
      return false;
    }
    logs = std::string(cwd) + "/" + logs;
  }
  const int fd = tarnwick::node::OpenOwnDirectory(logs, true, error);
  if (fd < 0) return false;
  close(fd);
  return true;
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

  CallerAddress from = tarnwick::node::PeerOf(0);
  if (o.proxy) {
    // The balancer's header first: the caller's address, or a health check.
    const auto got = tarnwick::node::ReadProxyHeader(0, tarnwick::node::kProxyHeaderSeconds * 1000, &g_stop);
    if (!got.ok) {
      Say("connection from " + from.Text() + " closed: " + got.problem);
      return 1;
    }
    if (got.header.local) {
      Say("connection from " + from.Text() + " closed: the balancer's own (a health check)", LOG_DEBUG);
      return 0;
    }
    if (got.header.has_addresses) from = tarnwick::node::CallerOf(got.header.source);
  }
  NodeCall call;
  call.minutes = o.minutes;
  call.name = tarnwick::node::CleanText(o.name, tarnwick::node::kNameField);
  if (call.name.empty()) call.name = "Guest";
  if (o.rlogin) {
    tarnwick::node::RloginStartup startup;
    std::string problem;
    if (!ReadRloginStartup(startup, problem)) return Refuse(o, from, problem, "");
    const auto who = tarnwick::node::SplitBoardTag(startup.server_user);
    call.telnet = false;
    call.name = who.name;
    call.tag = who.tag;
    call.ansi = tarnwick::node::TerminalIsAnsi(startup.terminal);
    if (!startup.speed.empty() && startup.speed.find_first_not_of('0') != std::string::npos)
      call.speed = startup.speed.substr(startup.speed.find_first_not_of('0'));
  }

  std::string error;
  const int state_fd = tarnwick::node::OpenOwnDirectory(o.state, false, error);
  if (state_fd < 0 || !PrepareLogs(o.logs, error)) return Refuse(o, from, error, "");
  Claim claim = tarnwick::node::ClaimNode(state_fd, o.state, from.host, o.caps, [] { return g_stop != 0; });
  close(state_fd);
  for (const std::string& note : claim.notes) Say(note);
  if (claim.end == ClaimEnd::kAllBusy) return Refuse(o, from, claim.problem, kAllBusy);
  if (claim.end == ClaimEnd::kSourceBusy) return Refuse(o, from, claim.problem, kSourceBusy);
  if (claim.end != ClaimEnd::kClaimed) return Refuse(o, from, claim.problem, "");
  call.node = claim.node;
  const std::string node = "node " + kestrel::NodeLabel(call.node);
  if (!tarnwick::node::FillNode(claim, o.setup, o.logs, call, o.records, error))
    return Refuse(o, from, node + ": " + error, "");
  if (g_stop) return Refuse(o, from, node + ": ended before the door started", "");
  // The start-up is answered only once the call can go ahead.
  if (o.rlogin && write(1, "", 1) != 1) {
    Say(node + ": the caller left before the call");
    return 0;
  }
  Say(node + ": call from " + from.Text() + (call.tag.empty() ? "" : " (board " + call.tag + ")") + " for " +
      call.name + " in " + claim.dir);
  const long long started = NowMs();
  const int status = RunDoor(o, claim, call, from);
  if (status < 0) return Refuse(o, from, node + ": ended before the door started", "");
  // The number is free again before the sysop reads that the call ended.
  close(claim.dir_fd);
  Say(node + ": door ended with status " + std::to_string(status) + " (" + HowItEnded(status) + "); call from " +
      from.Text() + " for " + call.name + ", " + std::to_string((NowMs() - started) / 1000) + " seconds");
  return status;
}
