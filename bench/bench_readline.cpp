// One long answer through ReadLine from a scripted caller: 64 KB, 256 KB and
// 1 MB, without a blank (the answer echoes at column 80) and as words (the
// answer wraps until its screen lines run out). The figure to watch is the time
// per character, which must stay flat as the answer grows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "dropfiles/caller_record.h"
#include "framework/input.h"
#include "framework/link.h"
#include "platform/link/serial_kit.h"
#include "support/fakes.h"
#include "support/framework_test.h"

namespace kestrel {
namespace {

std::string Answer(size_t length, bool blanks) {
  std::string text(length, 'A');
  if (blanks)
    for (size_t i = 4; i < length; i += 5) text[i] = ' ';
  return text;
}

void Run(benchmark::State& state, bool blanks) {
  const size_t length = static_cast<size_t>(state.range(0));
  const std::string typed = Answer(length, blanks) + "\r";
  testing::ResetEverything();
  testing::FakeClock clock;
  testing::ScriptedKeys keys;
  UseClock(&clock);
  UseKeySource(&keys);
  auto scripted = std::make_unique<testing::ScriptedLink>();
  testing::ScriptedLink* link = scripted.get();
  UseLinkDriver(std::move(scripted));
  testing::SetRemoteCall(500);
  caller.ansi_detected = -1;
  caller.ansi_mode = -1;
  caller.drop_file_kind = kGtuserBbs;
  OpenLink();
  for (auto _ : state) {
    state.PauseTiming();
    link->sent.clear();
    link->writes.clear();
    link->Type(typed);
    state.ResumeTiming();
    std::string answer = ReadLine(
        {.echo_fg = 15, .echo_bg = 1, .prompt = "> ", .prompt_fg = 11, .prompt_row = 5, .prompt_col = 1});
    if (answer.size() != length) state.SkipWithError("the answer came back cut");
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(length));
  state.counters["ns_per_char"] = benchmark::Counter(
      static_cast<double>(state.iterations() * static_cast<int64_t>(length)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  testing::ResetEverything();
  UseClock(nullptr);
  UseKeySource(nullptr);
}

void BM_ReadLineWithoutBlanks(benchmark::State& state) { Run(state, false); }
void BM_ReadLineWithBlanks(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_ReadLineWithoutBlanks)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLineWithBlanks)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
