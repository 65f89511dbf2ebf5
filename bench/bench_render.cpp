// Rendering the sysop's screen: a full changed screen and a one-cell change drawn
// through curses into a pseudo-terminal (a thread drains the far side, as a
// terminal would), and the ANSI interpreter's throughput on the door's own output.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/console/ansi.h"
#include "platform/console/renderer.h"
#include "platform/console/text_screen.h"

namespace kestrel {
namespace {

// A terminal for the renderer: the slave side of a pty, its output read away.
class PtyTerminal {
 public:
  PtyTerminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(slave_, TIOCSWINSZ, &ws);
    out_ = fdopen(dup(slave_), "w");
    in_ = fdopen(dup(slave_), "r");
    drain_ = std::thread([this] {
      char buf[65536];
      while (read(master_, buf, sizeof buf) > 0) {
      }
    });
  }
  ~PtyTerminal() {
    renderer::Stop();
    if (out_ != nullptr) std::fclose(out_);
    if (in_ != nullptr) std::fclose(in_);
    if (slave_ >= 0) close(slave_);
    if (drain_.joinable()) drain_.join();  // the master reads EOF once the slave is closed
    if (master_ >= 0) close(master_);
  }
  bool Start() { return out_ != nullptr && renderer::Start(out_, in_, "xterm-256color"); }

 private:
  int master_ = -1, slave_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  std::thread drain_;
};

// Two screens that differ in every cell: characters, colours and blink.
void Fill(TextScreen& s, int phase) {
  for (int r = 1; r <= TextScreen::kRows; ++r)
    for (int c = 1; c <= TextScreen::kCols; ++c) {
      uint8_t ch = static_cast<uint8_t>(0xB0 + (r * 7 + c + phase) % 48);  // boxes and blocks
      uint8_t attr = static_cast<uint8_t>((r + c + phase) % 255 + 1);
      s.Put(r, c, ch, attr);
    }
}

void BM_RenderFullChangedScreen(benchmark::State& state) {
  PtyTerminal term;
  if (!term.Start()) {
    state.SkipWithError("no terminal for curses");
    return;
  }
  TextScreen a, b;
  Fill(a, 0);
  Fill(b, 1);
  renderer::Draw(a);
  bool flip = false;
  for (auto _ : state) {
    renderer::Draw(flip ? a : b);
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * TextScreen::kRows * TextScreen::kCols);
}
BENCHMARK(BM_RenderFullChangedScreen)->Unit(benchmark::kMicrosecond);

void BM_RenderOneCellChanged(benchmark::State& state) {
  PtyTerminal term;
  if (!term.Start()) {
    state.SkipWithError("no terminal for curses");
    return;
  }
  TextScreen s;
  Fill(s, 0);
  renderer::Draw(s);
  int n = 0;
  for (auto _ : state) {
    s.Put(12, 40, static_cast<uint8_t>('A' + n++ % 26), 0x1F);
    renderer::Draw(s);
  }
}
BENCHMARK(BM_RenderOneCellChanged)->Unit(benchmark::kMicrosecond);

// What DisplayText sends the local console: a position, colour sequences, text.
std::string DoorOutput() {
  std::string out;
  for (int i = 0; i < 23; ++i) {
    out += "\x1b[" + std::to_string(i + 1) + ";1f\x1b[1;33;40m";
    out += "  " + std::to_string(i + 1) + ". ";
    out += "\x1b[0m\x1b[0;36;40mTARNWICK.ZIP   The door itself, version 1.0, all files";
    out += "\x1b[0m\x1b[5;37;40m NEW\x1b[0m\r\n";
  }
  return out;
}

void BM_AnsiInterpreter(benchmark::State& state) {
  TextScreen s;
  AnsiInterpreter ansi(s);
  const std::string bytes = DoorOutput();
  for (auto _ : state) {
    ansi.Feed(bytes);
    benchmark::DoNotOptimize(s.changes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_AnsiInterpreter);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
