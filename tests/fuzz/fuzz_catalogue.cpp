// The door's catalogue reader and the file area's find against any catalogue.
// Header: one byte of flags (bit 0: the list is loaded a second time, from the
// same file) and a query up to the first line "#--#"; the rest is TARNWICK.DAT.
// A run-time error through the trap is an accepted outcome of a load. What a
// load leaves must be tables the list and the find can use: a count within the
// tables, and a find whose answer is exactly the entries that hold every word
// (or whose name matches the pattern), in catalogue order.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "door/file_area.h"
#include "dropfiles/caller_record.h"
#include "fuzz_support.h"
#include "platform/system/errors.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using fuzz::TrapHit;

testing::FakeClock clock_in_use;
testing::ScriptedKeys no_keys;

void FreshDoor() {
  tarnwick::ResetDoorState();
  testing::ResetEverything();
  clock_in_use = testing::FakeClock();
  UseClock(&clock_in_use);
  UseKeySource(&no_keys);
  InstallErrorTrap(&fuzz::ThrowTrapHit);
  caller.local_mode = 1;
  caller.local_display = -1;
  caller.ansi_mode = -1;
  caller.minutes_left = 999;
  caller.time_left_entry = 999;
}

// The oracle: plain loops, no index.
bool HoldsEveryWord(const std::string& text, std::string_view query) {
  size_t at = 0;
  bool any = false;
  while (at < query.size()) {
    while (at < query.size() && (query[at] == ' ' || query[at] == '\t')) ++at;
    const size_t start = at;
    while (at < query.size() && query[at] != ' ' && query[at] != '\t') ++at;
    if (at == start) break;
    any = true;
    if (text.find(tarnwick::Cp437UpperText(query.substr(start, at - start))) == std::string::npos) return false;
  }
  return any;
}

bool Glob(std::string_view p, std::string_view n) {
  std::vector<std::vector<bool>> m(p.size() + 1, std::vector<bool>(n.size() + 1, false));
  m[0][0] = true;
  for (size_t i = 1; i <= p.size(); ++i) {
    for (size_t j = 0; j <= n.size(); ++j) {
      if (p[i - 1] == '*')
        m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      else if (j > 0)
        m[i][j] = m[i - 1][j - 1] && (p[i - 1] == '?' || tarnwick::Cp437Upper(p[i - 1]) == tarnwick::Cp437Upper(n[j - 1]));
    }
  }
  return m[p.size()][n.size()];
}

std::string_view Trim(std::string_view t) {
  const size_t a = t.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return t.substr(a, t.find_last_not_of(" \t") - a + 1);
}

void CheckFind(std::string_view query) {
  using tarnwick::door;
  FUZZ_CHECK(door.file_count >= 0 && door.file_count <= tarnwick::kMaxFiles);
  for (auto* table : {&door.file_name, &door.file_desc_1, &door.file_desc_2, &door.file_path})
    FUZZ_CHECK(door.file_count == 0 || table->size() >= static_cast<size_t>(door.file_count) + 1);
  tarnwick::FindIndex index;
  index.Build(door.file_name, door.file_desc_1, door.file_desc_2, door.file_count);
  const std::vector<int> found = index.Find(query);
  std::vector<int> expected;
  const std::string_view q = Trim(query);
  for (int i = 1; i <= door.file_count && !q.empty(); ++i) {
    const size_t s = static_cast<size_t>(i);
    const bool match =
        tarnwick::IsNamePattern(q)
            ? Glob(q, door.file_name[s])
            : HoldsEveryWord(tarnwick::Cp437UpperText(door.file_name[s] + "\n" + door.file_desc_1[s] + "\n" +
                                                      door.file_desc_2[s]),
                             q);
    if (match) expected.push_back(i);
  }
  FUZZ_CHECK(found == expected);
}

}  // namespace
}  // namespace kestrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrel;
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  std::string_view rest = in.Rest();
  constexpr std::string_view kMark = "\n#--#\n";
  const size_t mark = rest.find(kMark);
  // A query as long as a prompt's answer could be, so the oracle's table stays small.
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : rest.substr(0, std::min<size_t>(mark, 256));
  const std::string_view catalogue = mark == std::string_view::npos ? rest : rest.substr(mark + kMark.size());

  // The door opens its catalogue in the current directory: the scratch one for
  // the input, then back, so the fuzzer's own relative paths still hold.
  const fs::path& dir = fuzz::ScratchDir("kestrel-fuzz-catalogue-");
  const fs::path back = fs::current_path();
  fs::current_path(dir);
  FreshDoor();
  std::ofstream("TARNWICK.DAT", std::ios::binary | std::ios::trunc)
      .write(catalogue.data(), static_cast<std::streamsize>(catalogue.size()));
  std::ofstream("door.log", std::ios::trunc);
  tarnwick::OpenDoorLog("door.log");
  for (int load = 0; load < ((flags & 1) ? 2 : 1); ++load) {
    try {
      tarnwick::LoadCatalogue();
    } catch (const TrapHit&) {
      break;
    } catch (const kestrel::testing::ProgramEnded&) {
      break;
    }
    CheckFind(query);
  }
  tarnwick::ResetDoorState();
  fs::current_path(back);
  return 0;
}
