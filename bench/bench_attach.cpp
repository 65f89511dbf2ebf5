// What a sysop's viewer costs the caller: the caller's echo latency at the file
// list while relisting it, for 10 seconds, with no viewer attached, with a
// viewer that draws, and with a viewer stopped (SIGSTOP) for those 10 seconds.
// The viewer runs on a pseudo-terminal whose output the bench reads away. The
// figures are the benchmark's counters; a stopped viewer should cost the caller
// nothing (within 1.5 times the echo with no viewer).
//
// BENCH_ATTACH_SECONDS shortens the 10 seconds for a quick look.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/door_harness.h"

namespace {

using kestrel::testing::DoorCall;
using kestrel::testing::DoorProcess;
using Clock = std::chrono::steady_clock;

enum class Viewer { kNone, kDrawing, kStopped };

struct Figures {
  double p50_us = 0, p99_us = 0;
  int relists = 0;
  bool ok = false;
};

// A viewer on a pseudo-terminal; a thread reads what it draws, as a terminal would.
class ViewerOnPty {
 public:
  bool Start(const DoorCall& call) {
    int slave = -1;
    winsize size{25, 80, 0, 0};  // the door's whole screen, status rows included
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return false;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    DoorProcess::Options o;
    o.binary = call.options.binary;
    o.args = {"--attach", "1"};
    o.env = {{"KESTREL_RUN_DIR", call.files.dir() + "/run"}, {"TERM", "xterm-256color"}};
    o.fds = {{0, slave}, {1, slave}, {2, slave}};
    o.controlling_tty = 0;
    bool started = process_.Start(o);
    close(slave);
    if (!started) return false;
    reader_ = std::thread([this] {
      char buf[65536];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        drawn_ += n;
        if (std::string_view(buf, static_cast<size_t>(n)).find("HOME=Help") != std::string_view::npos) shown_ = true;
      }
    });
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end && !shown_;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return shown_;
  }
  ~ViewerOnPty() {
    process_.Signal(SIGCONT);
    process_.Signal(SIGKILL);
    process_.Wait(5000);
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }
  void Signal(int sig) { process_.Signal(sig); }

 private:
  DoorProcess process_;
  int master_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false}, shown_{false};
  std::atomic<long> drawn_{0};
};

void Measure(Viewer kind, int seconds, Figures& out) {
  DoorCall call;
  if (!call.ToMainMenu() || !call.Answer("S\r", kestrel::testing::kFilePrompt)) return;
  ViewerOnPty viewer;
  if (kind != Viewer::kNone && !viewer.Start(call)) return;
  if (kind == Viewer::kStopped) viewer.Signal(SIGSTOP);

  std::vector<double> us;
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    for (const char* key : {"x", "\b"}) {
      size_t had = call.caller.seen.size();
      auto sent = Clock::now();
      call.caller.Send(key);
      if (!call.caller.WaitFor("", 5000, had)) return;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      call.caller.ReadFor(2);
    }
    // The list scrolls by again: a whole screen for the viewer to miss.
    if (!call.Answer("R\r", kestrel::testing::kFilePrompt)) return;
    ++out.relists;
  }
  if (kind == Viewer::kStopped) viewer.Signal(SIGCONT);
  std::sort(us.begin(), us.end());
  out.p50_us = us[us.size() / 2];
  out.p99_us = us[us.size() * 99 / 100];
  out.ok = call.door.Running();
  call.Answer("Q\r", kestrel::testing::kMenuPrompt);
}

void BM_CallerEchoWithViewer(benchmark::State& state) {
  const char* env = std::getenv("BENCH_ATTACH_SECONDS");
  int seconds = env ? std::max(1, std::atoi(env)) : 10;
  Figures none, drawing, stopped;
  for (auto _ : state) {
    Measure(Viewer::kNone, seconds, none);
    Measure(Viewer::kDrawing, seconds, drawing);
    Measure(Viewer::kStopped, seconds, stopped);
  }
  if (!none.ok || !drawing.ok || !stopped.ok) {
    std::string why = std::string("a call did not run to its end:") + (none.ok ? "" : " no viewer") +
                      (drawing.ok ? "" : " drawing") + (stopped.ok ? "" : " stopped");
    state.SkipWithError(why.c_str());
  }
  auto& c = state.counters;
  c["none_echo_p50_us"] = none.p50_us;
  c["none_echo_p99_us"] = none.p99_us;
  c["drawing_echo_p50_us"] = drawing.p50_us;
  c["drawing_echo_p99_us"] = drawing.p99_us;
  c["stopped_echo_p50_us"] = stopped.p50_us;
  c["stopped_echo_p99_us"] = stopped.p99_us;
  c["stopped_over_none_p50"] = none.p50_us > 0 ? stopped.p50_us / none.p50_us : 0;
  c["stopped_relists"] = stopped.relists;
}
BENCHMARK(BM_CallerEchoWithViewer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
