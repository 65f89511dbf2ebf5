// What a caller waiting at the main menu costs the host, over a loopback socket,
// with the door on the real clock, beside a minimal poll() echo program as the
// floor: processor time and wake-ups during a 20-second idle wait, the echo
// latency of 300 keystrokes (p50, p99), the peak resident memory and the time to
// the first byte. One run; the figures are the benchmark's counters.
//
// BENCH_IDLE_SECONDS shortens the idle wait for a quick look.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/door_harness.h"

namespace {

using kestrel::testing::CallerEnd;
using kestrel::testing::DoorCall;
using kestrel::testing::DoorProcess;
using Clock = std::chrono::steady_clock;

constexpr int kKeystrokes = 300;
constexpr int kFloorLinkFd = 3;

using bench::ProcFigures;

ProcFigures Read(pid_t pid) { return bench::ReadProc(pid); }

struct Figures {
  double first_byte_ms = 0;
  double idle_cpu_percent = 0;
  double wakeups_per_s = 0;
  double echo_p50_us = 0, echo_p99_us = 0;
  long hwm_kib = 0, anon_kib = 0;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Idle, then keystrokes answered by an echo. `keys` alternate so each one gets
// an answer (the door echoes a character and erases it on a backspace).
void Measure(pid_t pid, CallerEnd& caller, int idle_s, Figures& out) {
  ProcFigures before = Read(pid);
  auto idle_start = Clock::now();
  caller.ReadFor(idle_s * 1000);  // nothing should arrive: just wait, reading
  double idle_ms = Ms(Clock::now() - idle_start);
  ProcFigures after = Read(pid);
  out.idle_cpu_percent = 100.0 * (after.cpu_ns - before.cpu_ns) / 1e6 / idle_ms;
  out.wakeups_per_s = static_cast<double>(after.switches - before.switches) * 1000.0 / idle_ms;

  std::vector<double> us;
  for (int i = 0; i < kKeystrokes; ++i) {
    size_t had = caller.seen.size();
    auto sent = Clock::now();
    caller.Send(i % 2 == 0 ? "x" : "\b");
    if (!caller.WaitFor("", 5000, had)) break;  // any byte after the key
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    caller.ReadFor(2);  // the rest of that echo
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  out.echo_p50_us = us[us.size() / 2];
  out.echo_p99_us = us[us.size() * 99 / 100];
  ProcFigures end = Read(pid);
  out.hwm_kib = end.hwm_kib;
  out.anon_kib = end.anon_kib;
}

void MeasureDoor(int idle_s, Figures& out) {
  DoorCall call;
  auto start = Clock::now();
  if (!call.Start() || !call.caller.WaitFor("\x1b", 10000)) return;
  out.first_byte_ms = Ms(Clock::now() - start);
  call.caller.AnswerProbe();
  call.caller.WaitFor(kestrel::testing::kMenuPrompt, 10000);
  Measure(call.door.pid(), call.caller, idle_s, out);
  call.Answer("\bQ\r", "reloads.");
  call.door.Wait(5000);
}

void MeasureFloor(int idle_s, Figures& out) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  CallerEnd caller(sv[0]);
  DoorProcess floor;
  DoorProcess::Options o;
  o.binary = ECHO_FLOOR_BINARY;
  o.args = {std::to_string(kFloorLinkFd)};
  o.fds = {{kFloorLinkFd, sv[1]}};
  auto start = Clock::now();
  floor.Start(o);
  close(sv[1]);
  if (!caller.WaitFor("\x1b", 10000)) return;
  out.first_byte_ms = Ms(Clock::now() - start);
  Measure(floor.pid(), caller, idle_s, out);
  caller.Close();
  floor.Wait(5000);
}

void BM_IdleCaller(benchmark::State& state) {
  const char* env = std::getenv("BENCH_IDLE_SECONDS");
  int idle_s = env ? std::max(1, std::atoi(env)) : 20;
  Figures door, floor;
  for (auto _ : state) {
    MeasureDoor(idle_s, door);
    MeasureFloor(idle_s, floor);
  }
  auto& c = state.counters;
  c["door_first_byte_ms"] = door.first_byte_ms;
  c["floor_first_byte_ms"] = floor.first_byte_ms;
  c["door_idle_cpu_pct"] = door.idle_cpu_percent;
  c["floor_idle_cpu_pct"] = floor.idle_cpu_percent;
  c["door_wakeups_per_s"] = door.wakeups_per_s;
  c["floor_wakeups_per_s"] = floor.wakeups_per_s;
  c["door_echo_p50_us"] = door.echo_p50_us;
  c["floor_echo_p50_us"] = floor.echo_p50_us;
  c["door_echo_p99_us"] = door.echo_p99_us;
  c["floor_echo_p99_us"] = floor.echo_p99_us;
  c["door_vmhwm_kib"] = static_cast<double>(door.hwm_kib);
  c["floor_vmhwm_kib"] = static_cast<double>(floor.hwm_kib);
  c["door_rss_anon_kib"] = static_cast<double>(door.anon_kib);
  c["floor_rss_anon_kib"] = static_cast<double>(floor.anon_kib);
}
BENCHMARK(BM_IdleCaller)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
