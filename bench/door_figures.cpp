// What one caller's door costs the host, beside the bare poll() echo program:
//   - the first byte after the start (the clock read before posix_spawn, the
//     byte seen on the caller's end of a socket pair);
//   - the start to the menu prompt, the probe answered the moment it arrives
//     (the floor: to its first byte), and the prompt after the answer;
//   - an idle door at the main menu prompt: wake-ups a second (context switches
//     from /proc) and in all over the first idle window (a window of 60 s holds
//     the first idle re-open at 50-55 s), share of a core (schedstat), and
//     system calls a second (strace -c attached for the window, when strace is there);
//   - a main menu -> list -> quit round, the answers arriving whole ("S" CR,
//     then "Q" CR): processor time and system calls per round (the floor: the
//     same two exchanges, each answer echoed);
//   - the echo latency of single keys at an idle door;
//   - a 9,999-file catalogue: the time from "S" to its first page's More
//     prompt, beside the floor's echo, and a 5-file one's to its number prompt:
//     an unchanged catalogue costs the same whatever its size;
//   - the extended file area's find over the 9,999 files: from the words sent
//     to the prompt under the matches (the first find after the list makes the
//     find's index; the later ones use it).
// A plain program, no test framework, so nothing of a harness is measured.
//
//   door_figures [idle seconds, default 60] [DOOR_BINARY ECHO_FLOOR_BINARY]
//
// Set BENCH_SKIP_STRACE=1 to leave out the system-call counts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;
using bench::kLinkFd;
const std::string kMenuPrompt = "\x1b[19;2f\x1b[1;31;40m> \x1b[0m";
// The end both list prompts share: the number prompt and the More prompt of a
// list longer than a screen.
const std::string kListPromptEnd = "[Q]uit: ";
const std::string kMorePrompt = "More: Enter for the next page, # of file to download, [Q]uit: ";

double Us(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

using bench::Lines;
using bench::WriteFile;

// A node directory as a host leaves it: configuration, DOOR.SYS, a catalogue of `files`.
std::string MakeNode(int files = 10, bool extended = false) {
  char tmpl[] = "/tmp/tarnwick-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::vector<std::string> cfg = {"DOOR.SYS", "Bench Board", "Sam", "Sysop", "reserved", "door.log"};
  if (extended) cfg.push_back("EXTENDED");
  WriteFile(dir + "/tarnwick.cfg", Lines(cfg));
  WriteFile(dir + "/DOOR.SYS",
            Lines({"COM1:", "2400", "8", "1", "19200", "Y", "N", "N", "N", "Ada Caller", "Millbrook",
                   "555-1234", "555-5678", "SECRET", "100", "5", "03/14/93", "14400", "240", "GR",
                   "24", "N", "A", "1", "12/31/99", "7", "Z", "0", "0", "0", "1000", "01/01/70"}));
  std::vector<std::string> cat = {"1", "Quick", "sh quick.sh", std::to_string(files)};
  for (int i = 1; i <= files; ++i) {
    cat.push_back("FILE" + std::to_string(i) + ".ZIP");
    cat.push_back("The file number " + std::to_string(i) + ", a short description.");
    cat.push_back(i % 2 ? "-" : "A second line of description.");
    cat.push_back("files/f" + std::to_string(i));
  }
  WriteFile(dir + "/TARNWICK.DAT", Lines(cat));
  WriteFile(dir + "/quick.sh", "exit 0\n");
  return dir;
}

struct Child {
  pid_t pid = -1;
  int fd = -1;  // the caller's end
  std::string seen;
};

// Starts `binary` with its end of a fresh socket pair on descriptor 3; `t0` is
// read just before the spawn.
Child Spawn(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
            bool floor, Steady::time_point& t0) {
  std::vector<std::string> words = {binary};
  words.insert(words.end(), args.begin(), args.end());
  if (floor) words = {binary, std::to_string(kLinkFd)};
  bench::Started started = bench::StartOnSocketPair(
      words, cwd, {"KESTREL_CONSOLE=none", "KESTREL_COM1=fd:3", "PATH=/usr/bin:/bin", "TZ=UTC"}, &t0);
  Child c;
  c.pid = started.pid;
  c.fd = started.fd;
  return c;
}

void End(Child& c) {
  if (c.pid > 0) {
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
  }
  if (c.fd >= 0) close(c.fd);
  c = Child{};
}

bool ReadSome(Child& c, int ms) {
  pollfd pf{c.fd, POLLIN, 0};
  if (poll(&pf, 1, ms) <= 0) return false;
  char buf[65536];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n <= 0) return false;
  c.seen.append(buf, static_cast<size_t>(n));
  return true;
}

bool WaitFor(Child& c, const std::string& needle, size_t from, int ms) {
  auto end = Steady::now() + std::chrono::milliseconds(ms);
  while (c.seen.find(needle, from) == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count());
    if (left <= 0 || !ReadSome(c, left)) return false;
  }
  return true;
}

void Send(Child& c, const std::string& bytes) {
  if (write(c.fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror("send");
}

using Proc = bench::ProcFigures;
using bench::ReadProc;

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// `tool` (strace or perf) attached to `pid` while `work` runs, its output in `out`.
template <typename Work>
void Attached(pid_t pid, const std::vector<std::string>& tool, Work work) {
  pid_t tracer = fork();
  if (tracer == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<std::string> words = tool;
    words.push_back("-p");
    words.push_back(std::to_string(pid));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Attached once the door shows a tracer.
  for (int i = 0; i < 200; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool traced = false;
    while (std::getline(status, line))
      if (line.rfind("TracerPid:", 0) == 0) traced = std::atoi(line.c_str() + 10) != 0;
    if (traced) break;
    poll(nullptr, 0, 10);
  }
  poll(nullptr, 0, 100);
  work();
  kill(tracer, SIGINT);
  waitpid(tracer, nullptr, 0);
}

// strace -c attached to `pid` while `work` runs; the total number of calls.
template <typename Work>
long CountSyscalls(pid_t pid, Work work) {
  if (std::getenv("BENCH_SKIP_STRACE")) return -1;
  std::string out = "/tmp/tarnwick-bench-strace-" + std::to_string(getpid());
  Attached(pid, {"strace", "-c", "-f", "-o", out}, work);
  std::ifstream f(out);
  std::string line;
  long total = f ? 0 : -1;  // no total line: not one call
  while (std::getline(f, line)) {
    if (line.find("total") == std::string::npos) continue;
    std::istringstream in(line);
    double pct = 0, secs = 0;
    long usecs = 0, calls = 0;
    in >> pct >> secs >> usecs >> calls;
    total = calls;
  }
  std::remove(out.c_str());
  return total;
}

struct Figures {
  double first_byte_p50_us = 0, first_byte_max_us = 0;
  double to_prompt_p50_ms = 0, to_prompt_max_ms = 0, after_answer_p50_ms = 0;
  double idle_wakeups_per_s = 0, idle_window_wakeups = 0, idle_core_pct = 0, idle_syscalls_per_s = -1;
  double round_cpu_us = 0, round_syscalls = -1;
  double echo_p50_us = 0, echo_p99_us = 0;
  double big_list_p50_us = 0, big_list_max_us = 0;
  double small_list_p50_us = 0;
  double find_first_us = 0, find_p50_us = 0, find_max_us = 0;
};

void FirstByte(const std::string& binary, bool floor, const std::string& node, Figures& f) {
  std::vector<double> us;
  for (int i = 0; i < 30; ++i) {
    Steady::time_point t0;
    Child c = Spawn(binary, {"tarnwick.cfg"}, node, floor, t0);
    pollfd pf{c.fd, POLLIN, 0};
    if (poll(&pf, 1, 5000) == 1) us.push_back(Us(Steady::now() - t0));
    End(c);
  }
  f.first_byte_p50_us = Percentile(us, 0.5);
  f.first_byte_max_us = us.empty() ? 0 : *std::max_element(us.begin(), us.end());
}

// Starts a door (or the floor) and brings it to its prompt, the probe answered
// as soon as it arrives. `to_prompt` and `after_answer` get the times (ms) from
// the start and from the answer; the floor's prompt is its first byte.
Child ToMenu(const std::string& binary, bool floor, const std::string& node, double* to_prompt = nullptr,
             double* after_answer = nullptr) {
  Steady::time_point t0;
  Child c = Spawn(binary, {"tarnwick.cfg"}, node, floor, t0);
  if (!WaitFor(c, "\x1b[6n", 0, 5000)) return c;
  Steady::time_point answered = Steady::now();
  if (!floor) {
    Send(c, "\x1b[12;40R");
    if (!WaitFor(c, kMenuPrompt, 0, 10000)) return c;
  }
  const Steady::time_point prompt = Steady::now();
  if (to_prompt) *to_prompt = Us(prompt - t0) / 1000;
  if (after_answer) *after_answer = floor ? 0 : Us(prompt - answered) / 1000;
  return c;
}

void ToPrompt(const std::string& binary, bool floor, const std::string& node, Figures& f) {
  std::vector<double> start, answer;
  for (int i = 0; i < 10; ++i) {
    double a = -1, b = -1;
    Child c = ToMenu(binary, floor, node, &a, &b);
    if (a >= 0) {
      start.push_back(a);
      answer.push_back(b);
    }
    End(c);
  }
  f.to_prompt_p50_ms = Percentile(start, 0.5);
  f.to_prompt_max_ms = start.empty() ? 0 : *std::max_element(start.begin(), start.end());
  f.after_answer_p50_ms = Percentile(answer, 0.5);
}

void Idle(Child& c, int seconds, Figures& f) {
  Proc a = ReadProc(c.pid);
  auto t0 = Steady::now();
  while (Steady::now() - t0 < std::chrono::seconds(seconds)) ReadSome(c, 1000);
  double secs = Us(Steady::now() - t0) / 1e6;
  Proc b = ReadProc(c.pid);
  f.idle_wakeups_per_s = static_cast<double>(b.switches - a.switches) / secs;
  f.idle_window_wakeups = static_cast<double>(b.switches - a.switches);
  f.idle_core_pct = 100.0 * (b.cpu_ns - a.cpu_ns) / 1e9 / secs;
  int window = std::max(5, seconds / 2);
  long calls = CountSyscalls(c.pid, [&] {
    auto s0 = Steady::now();
    while (Steady::now() - s0 < std::chrono::seconds(window)) ReadSome(c, 1000);
  });
  if (calls >= 0) f.idle_syscalls_per_s = static_cast<double>(calls) / window;
}

// Two exchanges: "S" CR brings the list to its prompt, "Q" CR the menu back.
// The floor echoes each answer, so its round is the same two exchanges.
bool Round(Child& c, bool floor = false) {
  size_t from = c.seen.size();
  Send(c, "S\r");
  if (!WaitFor(c, floor ? "S\r" : kListPromptEnd, from, 5000)) return false;
  from = c.seen.size();
  Send(c, "Q\r");
  return WaitFor(c, floor ? "Q\r" : kMenuPrompt, from, 5000);
}

void Rounds(Child& c, Figures& f, bool floor = false) {
  constexpr int kRounds = 200;
  Proc a = ReadProc(c.pid);
  int done = 0;
  while (done < kRounds && Round(c, floor)) ++done;
  Proc b = ReadProc(c.pid);
  if (done > 0) f.round_cpu_us = (b.cpu_ns - a.cpu_ns) / 1e3 / done;
  constexpr int kTraced = 20;
  long calls = CountSyscalls(c.pid, [&] {
    for (int i = 0; i < kTraced; ++i) Round(c, floor);
    poll(nullptr, 0, 50);  // the door's wait after the last prompt is part of the round
  });
  if (calls >= 0) f.round_syscalls = static_cast<double>(calls) / kTraced;
  // BENCH_PERF=FILE: a perf profile of further rounds, for a look at the CPU.
  const char* perf = std::getenv("BENCH_PERF");
  if (perf != nullptr && !floor)
    Attached(c.pid, {"perf", "record", "-F", "20000", "-g", "-o", perf}, [&] {
      for (int i = 0; i < kRounds * 5; ++i) Round(c);
    });
}

void Echo(Child& c, Figures& f) {
  std::vector<double> us;
  for (int i = 0; i < 400; ++i) {
    size_t had = c.seen.size();
    auto t0 = Steady::now();
    Send(c, i % 2 == 0 ? "x" : "\b");
    if (!ReadSome(c, 5000) || c.seen.size() == had) break;
    us.push_back(Us(Steady::now() - t0));
    while (ReadSome(c, 2)) {
    }
    poll(nullptr, 0, 3);  // an idle door between keys, as a typing caller leaves it
  }
  if (std::getenv("BENCH_ECHO_DETAIL")) {
    std::vector<double> top = us;
    std::sort(top.rbegin(), top.rend());
    for (size_t i = 0; i < std::min<size_t>(8, top.size()); ++i) std::fprintf(stderr, "%.0f ", top[i]);
    std::fprintf(stderr, "\n");
  }
  f.echo_p50_us = Percentile(us, 0.5);
  f.echo_p99_us = Percentile(us, 0.99);
}

// A catalogue changed in the last tenth of a second is read again at every list,
// since its times may not yet show the next change; one written just now by
// MakeNode is left to settle, as a sysop's catalogue long has.
void SettleCatalogue() { poll(nullptr, 0, 150); }

// "S" to the first page's prompt (`prompt`) of the node's catalogue, and back
// with "Q"; the p50 and the largest of 50 rounds.
void ListRounds(const std::string& binary, const std::string& node, const std::string& prompt, double& p50,
                double* max = nullptr) {
  Child c = ToMenu(binary, false, node);
  SettleCatalogue();
  std::vector<double> us;
  for (int i = 0; i < 50; ++i) {
    size_t from = c.seen.size();
    auto t0 = Steady::now();
    Send(c, "S\r");
    if (!WaitFor(c, prompt, from, 10000)) break;
    us.push_back(Us(Steady::now() - t0));
    from = c.seen.size();
    Send(c, "Q\r");
    if (!WaitFor(c, kMenuPrompt, from, 10000)) break;
  }
  End(c);
  p50 = Percentile(us, 0.5);
  if (max) *max = us.empty() ? 0 : *std::max_element(us.begin(), us.end());
}

void BigList(const std::string& binary, const std::string& node, Figures& f) {
  ListRounds(binary, node, kMorePrompt, f.big_list_p50_us, &f.big_list_max_us);
}

// "S", then F and the words, to the prompt under the matches; back with "Q".
void Finds(const std::string& binary, const std::string& node, Figures& f) {
  const std::string find_prompt = "(Enter goes back): ";
  Child c = ToMenu(binary, false, node);
  SettleCatalogue();
  std::vector<double> us;
  for (int i = 0; i < 30; ++i) {
    size_t from = c.seen.size();
    Send(c, "S\r");
    if (!WaitFor(c, kListPromptEnd, from, 10000)) break;
    from = c.seen.size();
    Send(c, "F\r");
    if (!WaitFor(c, find_prompt, from, 10000)) break;
    from = c.seen.size();
    auto t0 = Steady::now();
    Send(c, i % 2 ? "FILE99*.ZIP\r" : "4321, short\r");
    if (!WaitFor(c, kListPromptEnd, from, 10000)) break;
    us.push_back(Us(Steady::now() - t0));
    from = c.seen.size();
    Send(c, "Q\r");
    if (!WaitFor(c, kMenuPrompt, from, 10000)) break;
  }
  End(c);
  if (us.empty()) return;
  f.find_first_us = us.front();
  us.erase(us.begin());
  f.find_p50_us = Percentile(us, 0.5);
  f.find_max_us = us.empty() ? 0 : *std::max_element(us.begin(), us.end());
}

void Print(const char* name, const Figures& d, const Figures& e) {
  std::printf("%-38s %14s %14s\n", name, "door", "floor");
  auto row = [](const char* label, double a, double b) {
    std::printf("%-38s %14.4f %14.4f\n", label, a, b);
  };
  row("first byte p50 (us)", d.first_byte_p50_us, e.first_byte_p50_us);
  row("first byte max of 30 (us)", d.first_byte_max_us, e.first_byte_max_us);
  row("start to prompt p50 (ms)", d.to_prompt_p50_ms, e.to_prompt_p50_ms);
  row("start to prompt max of 10 (ms)", d.to_prompt_max_ms, e.to_prompt_max_ms);
  row("prompt after the probe's answer (ms)", d.after_answer_p50_ms, e.after_answer_p50_ms);
  row("idle wake-ups / s", d.idle_wakeups_per_s, e.idle_wakeups_per_s);
  row("idle wake-ups in the window", d.idle_window_wakeups, e.idle_window_wakeups);
  row("idle share of a core (%)", d.idle_core_pct, e.idle_core_pct);
  row("idle system calls / s", d.idle_syscalls_per_s, e.idle_syscalls_per_s);
  row("round CPU (us)", d.round_cpu_us, e.round_cpu_us);
  row("round system calls", d.round_syscalls, e.round_syscalls);
  row("echo p50 (us)", d.echo_p50_us, e.echo_p50_us);
  row("echo p99 (us)", d.echo_p99_us, e.echo_p99_us);
  row("9,999 files: S to More p50 (us)", d.big_list_p50_us, e.echo_p50_us);
  row("9,999 files: S to More max (us)", d.big_list_max_us, e.echo_p99_us);
  row("5 files: S to the prompt p50 (us)", d.small_list_p50_us, e.echo_p50_us);
  row("first page, 9,999 files / 5 files", d.small_list_p50_us > 0 ? d.big_list_p50_us / d.small_list_p50_us : 0, 0);
  row("9,999 files: first find (us)", d.find_first_us, e.echo_p50_us);
  row("9,999 files: find p50 (us)", d.find_p50_us, e.echo_p50_us);
  row("9,999 files: find max (us)", d.find_max_us, e.echo_p99_us);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const int idle_s = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const std::string door = argc > 3 ? argv[2] : TARNWICK_BINARY;
  const std::string floor = argc > 3 ? argv[3] : ECHO_FLOOR_BINARY;
  std::string node = MakeNode();
  Figures d, e;
  FirstByte(door, false, node, d);
  FirstByte(floor, true, node, e);
  ToPrompt(door, false, node, d);
  ToPrompt(floor, true, node, e);

  Child c = ToMenu(door, false, node);
  Idle(c, idle_s, d);
  Echo(c, d);
  Rounds(c, d);
  End(c);

  Child fl = ToMenu(floor, true, node);
  Idle(fl, idle_s, e);
  Echo(fl, e);
  Rounds(fl, e, true);
  End(fl);

  const std::string big_node = MakeNode(9999);
  BigList(door, big_node, d);
  const std::string small_node = MakeNode(5);
  ListRounds(door, small_node, kListPromptEnd, d.small_list_p50_us);
  const std::string area_node = MakeNode(9999, true);
  Finds(door, area_node, d);

  Print("figures", d, e);
  std::error_code ec;
  std::filesystem::remove_all(node, ec);
  std::filesystem::remove_all(big_node, ec);
  std::filesystem::remove_all(small_node, ec);
  std::filesystem::remove_all(area_node, ec);
  return 0;
}
