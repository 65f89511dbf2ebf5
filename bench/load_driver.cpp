// The helper of bench/load: N callers at once. It starts N doors, each on its own
// socket pair with its own node directory, pinned to two cores, answers every
// ANSI probe and waits until each door shows the main menu; then it measures all
// of them idle together (processor time, wake-ups a second, total PSS) and the
// echo latency of single keys sent to random callers while the others idle; and
// the same for N copies of the bare poll() echo program. Every process it
// started is ended (by its id) before it returns, and the whole run is bounded.
//
//   load_driver N DOOR_BINARY ECHO_FLOOR_BINARY [idle seconds] [cores, e.g. 0,1]
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using Steady = std::chrono::steady_clock;
using bench::kLinkFd;
constexpr int kEchoKeys = 1000;
constexpr int kEchoSpacingMs = 32;
const std::string kProbe = "\x1b[6n";
const std::string kMenuPrompt = "\x1b[19;2f\x1b[1;31;40m> \x1b[0m";
// The whole run ends by then, whatever happens.
constexpr int kRunLimitS = 1200;

Steady::time_point g_deadline;

double Secs(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

using bench::Lines;
using bench::WriteFile;

void MakeNode(const std::string& dir, int node) {
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/tarnwick.cfg", Lines({"DOOR.SYS", "Load Board", "Sam", "Sysop", "reserved", "door.log"}));
  WriteFile(dir + "/DOOR.SYS",
            Lines({"COM1:", "2400", "8", "1", std::to_string(node), "Y", "N", "N", "N",
                   "Caller " + std::to_string(node), "Millbrook", "555-1234", "555-5678", "SECRET",
                   "100", "5", "03/14/93", "14400", "240", "GR", "24", "N", "A", "1", "12/31/99",
                   "7", "Z", "0", "0", "0", "1000", "01/01/70"}));
  WriteFile(dir + "/TARNWICK.DAT",
            Lines({"1", "Quick", "sh quick.sh", "2", "README.TXT", "About this board.", "-",
                   "files/readme.txt", "NEWUSER.TXT", "For new callers.", "Read it first.",
                   "files/newuser.txt"}));
}

struct Caller {
  pid_t pid = -1;
  int fd = -1;
  std::string tail;   // the last bytes seen, enough to find a prompt split across reads
  bool probed = false, ready = false;
};

cpu_set_t Cores(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) CPU_SET(std::atoi(item.c_str()), &set);
  return set;
}

bool Spawn(Caller& c, const std::string& binary, const std::string& cwd, bool floor) {
  bench::Started started = bench::StartOnSocketPair(
      {binary, floor ? std::to_string(kLinkFd) : "tarnwick.cfg"}, cwd,
      {"KESTREL_CONSOLE=none", "KESTREL_COM1=fd:3", "TZ=UTC"});
  c.pid = started.pid;
  c.fd = started.fd;
  return c.pid > 0;
}

void EndAll(std::vector<Caller>& callers) {
  for (Caller& c : callers)
    if (c.pid > 0) kill(c.pid, SIGKILL);
  for (Caller& c : callers) {
    if (c.pid > 0) waitpid(c.pid, nullptr, 0);
    if (c.fd >= 0) close(c.fd);
    c = Caller{};
  }
}

// Reads what is there; answers the probe; notes the menu (or, for the floor, the probe).
void Feed(Caller& c, bool floor) {
  char buf[65536];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n <= 0) return;
  c.tail.append(buf, static_cast<size_t>(n));
  if (!c.probed && c.tail.find(kProbe) != std::string::npos) {
    c.probed = true;
    if (floor) {
      c.ready = true;
    } else if (write(c.fd, "\x1b[12;40R", 8) != 8) {
      std::perror("probe answer");
    }
  }
  if (!c.ready && c.tail.find(kMenuPrompt) != std::string::npos) c.ready = true;
  if (c.tail.size() > 256) c.tail.erase(0, c.tail.size() - 64);
}

struct Totals {
  double cpu_ns = 0;
  long switches = 0;
};

Totals Sum(const std::vector<Caller>& callers) {
  Totals t;
  for (const Caller& c : callers) {
    bench::ProcFigures f = bench::ReadProc(c.pid);
    t.cpu_ns += f.cpu_ns;
    t.switches += f.switches;
  }
  return t;
}

double PssMiB(const std::vector<Caller>& callers) {
  long kib = 0;
  std::string line;
  for (const Caller& c : callers) {
    std::ifstream f("/proc/" + std::to_string(c.pid) + "/smaps_rollup");
    while (std::getline(f, line))
      if (line.rfind("Pss:", 0) == 0) kib += std::atol(line.c_str() + 4);
  }
  return static_cast<double>(kib) / 1024.0;
}

struct Figures {
  int started = 0, ready = 0;
  double start_s = 0, idle_cores = 0, wakeups_per_s = 0, pss_mib = 0;
  double echo_p50_us = 0, echo_p99_us = 0;
  int echoes = 0;
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

Figures Run(int n, const std::string& binary, bool floor, const std::string& root, int idle_s,
            const cpu_set_t& door_cores, const cpu_set_t& own_cores) {
  Figures f;
  std::vector<Caller> callers(static_cast<size_t>(n));
  int ep = epoll_create1(EPOLL_CLOEXEC);
  auto t0 = Steady::now();
  // Children inherit the two cores; this process works on the others.
  sched_setaffinity(0, sizeof door_cores, &door_cores);
  for (int i = 0; i < n && Steady::now() < g_deadline; ++i) {
    std::string dir;
    if (!floor) {
      dir = root + "/node" + std::to_string(i + 1);
      MakeNode(dir, i + 1);
    }
    if (!Spawn(callers[static_cast<size_t>(i)], binary, dir, floor)) {
      std::fprintf(stderr, "spawn %d failed: %s\n", i, std::strerror(errno));
      break;
    }
    ++f.started;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, callers[static_cast<size_t>(i)].fd, &ev);
    // Keep up with the probes while starting, so no door waits on us.
    epoll_event evs[256];
    int got = epoll_wait(ep, evs, 256, 0);
    for (int k = 0; k < got; ++k) Feed(callers[evs[k].data.u32], floor);
  }
  sched_setaffinity(0, sizeof own_cores, &own_cores);
  auto ready_count = [&] {
    return static_cast<int>(std::count_if(callers.begin(), callers.end(), [](const Caller& c) { return c.ready; }));
  };
  while (ready_count() < f.started && Steady::now() < g_deadline) {
    epoll_event evs[256];
    int got = epoll_wait(ep, evs, 256, 1000);
    for (int k = 0; k < got; ++k) Feed(callers[evs[k].data.u32], floor);
  }
  f.ready = ready_count();
  f.start_s = Secs(Steady::now() - t0);
  std::fprintf(stderr, "%s: %d started, %d at the menu after %.1f s\n", floor ? "floor" : "door",
               f.started, f.ready, f.start_s);
  callers.resize(static_cast<size_t>(f.started));

  // All idle together: only the doors' own duties wake them.
  poll(nullptr, 0, 3000);
  Totals a = Sum(callers);
  auto i0 = Steady::now();
  while (Steady::now() - i0 < std::chrono::seconds(idle_s)) {
    epoll_event evs[256];
    int got = epoll_wait(ep, evs, 256, 500);
    for (int k = 0; k < got; ++k) Feed(callers[evs[k].data.u32], floor);
  }
  double secs = Secs(Steady::now() - i0);
  Totals b = Sum(callers);
  f.idle_cores = (b.cpu_ns - a.cpu_ns) / 1e9 / secs;
  f.wakeups_per_s = static_cast<double>(b.switches - a.switches) / secs;
  f.pss_mib = PssMiB(callers);

  // One key to every caller first, so that no door's idle stretch reaches the
  // re-open windows (50 and 110 seconds) while the keys below are timed: a key
  // that meets a re-open waits out its two-second pause, which is the re-open's
  // cost, not the idle wait's.
  for (Caller& c : callers) {
    if (!c.ready || write(c.fd, "x", 1) != 1) continue;
    pollfd pf{c.fd, POLLIN, 0};
    char buf[4096];
    for (int got = 0; got < 2 && poll(&pf, 1, 2000) == 1; ++got) {
      [[maybe_unused]] ssize_t r = read(c.fd, buf, sizeof buf);
      if (got == 0 && write(c.fd, "\b", 1) != 1) break;
    }
  }

  // Single keys to random callers, one at a time, while the rest idle.
  std::mt19937 rng(14);
  std::uniform_int_distribution<int> pick(0, std::max(0, f.started - 1));
  std::vector<double> us;
  for (int k = 0; k < kEchoKeys && f.started > 0 && Steady::now() < g_deadline; ++k) {
    Caller& c = callers[static_cast<size_t>(pick(rng))];
    if (!c.ready) continue;
    auto s0 = Steady::now();
    if (write(c.fd, "x", 1) != 1) continue;
    pollfd pf{c.fd, POLLIN, 0};
    if (poll(&pf, 1, 5000) != 1) continue;
    us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - s0).count());
    char buf[4096];
    [[maybe_unused]] ssize_t r = read(c.fd, buf, sizeof buf);
    // The key taken back, so the answer stays empty for the next visit.
    if (write(c.fd, "\b", 1) == 1 && poll(&pf, 1, 5000) == 1) r = read(c.fd, buf, sizeof buf);
    // Keys spread over more than 30 seconds, so every run meets the doors'
    // twice-a-minute refresh alike instead of by luck.
    poll(nullptr, 0, kEchoSpacingMs);
  }
  f.echoes = static_cast<int>(us.size());
  f.echo_p50_us = Percentile(us, 0.5);
  f.echo_p99_us = Percentile(us, 0.99);
  EndAll(callers);
  close(ep);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s N DOOR_BINARY ECHO_FLOOR_BINARY [idle seconds] [cores]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  g_deadline = Steady::now() + std::chrono::seconds(kRunLimitS);
  const int n = std::max(1, std::atoi(argv[1]));
  const std::string door = argv[2], floor = argv[3];
  const int idle_s = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;
  const cpu_set_t door_cores = Cores(argc > 5 ? argv[5] : "0,1");
  cpu_set_t own_cores;
  sched_getaffinity(0, sizeof own_cores, &own_cores);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &door_cores) && CPU_COUNT(&own_cores) > CPU_COUNT(&door_cores)) CPU_CLR(cpu, &own_cores);

  char tmpl[] = "/tmp/tarnwick-load-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  Figures d = Run(n, door, false, root, idle_s, door_cores, own_cores);
  Figures e = Run(n, floor, true, root, idle_s, door_cores, own_cores);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);

  std::printf("N = %d, idle window %d s, two cores\n", n, idle_s);
  std::printf("%-30s %14s %14s\n", "", "door", "floor");
  auto row = [](const char* label, double a, double b) { std::printf("%-30s %14.3f %14.3f\n", label, a, b); };
  row("started", d.started, e.started);
  row("at the menu", d.ready, e.ready);
  row("start to all at menu (s)", d.start_s, e.start_s);
  row("all idle: cores", d.idle_cores, e.idle_cores);
  row("all idle: wake-ups / s", d.wakeups_per_s, e.wakeups_per_s);
  row("total PSS (MiB)", d.pss_mib, e.pss_mib);
  row("echo keys measured", d.echoes, e.echoes);
  row("echo p50 (us)", d.echo_p50_us, e.echo_p50_us);
  row("echo p99 (us)", d.echo_p99_us, e.echo_p99_us);
  return d.ready == n && e.ready == n ? 0 : 1;
}
