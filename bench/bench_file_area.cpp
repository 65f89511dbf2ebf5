// The file area's find over a 9,999-entry catalogue, as the door keeps it:
// words through the index, a name pattern, and the index's making, which a
// changed catalogue costs once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "door/file_area.h"

namespace tarnwick {
namespace {

constexpr int kEntries = 9999;

struct Tables {
  std::vector<std::string> name{""}, desc_1{""}, desc_2{""};
};

// Entries like the maker's: names of a dozen characters, descriptions most of a line.
const Tables& Catalogue() {
  static const Tables tables = [] {
    Tables t;
    for (int i = 1; i <= kEntries; ++i) {
      t.name.push_back("FILE" + std::to_string(i) + (i % 3 ? ".ZIP" : ".TXT"));
      t.desc_1.push_back("The file number " + std::to_string(i) + ", a description of the kind a sysop writes.");
      t.desc_2.push_back(i % 2 ? "-" : "A second line of description, the rest of the notes.");
    }
    t.desc_1[kEntries / 2] += " galaxy raiders";
    return t;
  }();
  return tables;
}

const FindIndex& Index() {
  static const FindIndex index = [] {
    FindIndex i;
    i.Build(Catalogue().name, Catalogue().desc_1, Catalogue().desc_2, kEntries);
    return i;
  }();
  return index;
}

void BM_FindTwoWords9999(benchmark::State& state) {
  const FindIndex& index = Index();
  for (auto _ : state) benchmark::DoNotOptimize(index.Find("raiders galaxy"));
}
BENCHMARK(BM_FindTwoWords9999)->Unit(benchmark::kMicrosecond);

void BM_FindCommonWord9999(benchmark::State& state) {
  const FindIndex& index = Index();
  for (auto _ : state) benchmark::DoNotOptimize(index.Find("second"));
}
BENCHMARK(BM_FindCommonWord9999)->Unit(benchmark::kMicrosecond);

void BM_FindPattern9999(benchmark::State& state) {
  const FindIndex& index = Index();
  for (auto _ : state) benchmark::DoNotOptimize(index.Find("FILE*7.T?T"));
}
BENCHMARK(BM_FindPattern9999)->Unit(benchmark::kMicrosecond);

void BM_BuildIndex9999(benchmark::State& state) {
  for (auto _ : state) {
    FindIndex index;
    index.Build(Catalogue().name, Catalogue().desc_1, Catalogue().desc_2, kEntries);
    benchmark::DoNotOptimize(index.Count());
  }
}
BENCHMARK(BM_BuildIndex9999)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
