// DisplayText with colour codes: to an ANSI caller on a scripted link, to the
// sysop's screen model alone, and to both, as a catalogue listing does.
#include <benchmark/benchmark.h>

#include <memory>

#include "dropfiles/caller_record.h"
#include "platform/link/serial_kit.h"
#include "screen/display.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

// A catalogue line of the kind the door lists: several spans, one blinking.
constexpr std::string_view kLine =
    "@ 12@ ^TARNWICK.ZIP^  }The door itself, %{new{ in this release~:~ `1,204k`";

testing::ScriptedLink* StartCall(int16_t local_mode, int16_t local_display) {
  testing::ResetEverything();
  auto scripted = std::make_unique<testing::ScriptedLink>();
  testing::ScriptedLink* link = scripted.get();
  UseLinkDriver(std::move(scripted));
  uint16_t status = 0;
  KitOpen(1, 0, 0, status);
  caller.local_mode = local_mode;
  caller.local_display = local_display;
  caller.ansi_detected = -1;
  caller.ansi_mode = -1;
  return link;
}

void Run(benchmark::State& state, int16_t local_mode, int16_t local_display) {
  testing::ScriptedLink* link = StartCall(local_mode, local_display);
  int row = 1;
  for (auto _ : state) {
    DisplayText(kLine, {.row = row, .col = 1, .colour_codes = 1});
    row = row % 23 + 1;
    // The scripted link keeps every byte; drop them so memory stays flat.
    link->sent.clear();
    link->writes.clear();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLine.size()));
  testing::ResetEverything();
}

void BM_DisplayTextRemoteAnsi(benchmark::State& state) { Run(state, 0, 0); }
void BM_DisplayTextLocalModel(benchmark::State& state) { Run(state, 1, -1); }
void BM_DisplayTextBothSides(benchmark::State& state) { Run(state, 0, -1); }

BENCHMARK(BM_DisplayTextRemoteAnsi);
BENCHMARK(BM_DisplayTextLocalModel);
BENCHMARK(BM_DisplayTextBothSides);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
