// The rlogin start-up against any bytes, as a stranger's board may send them.
// Read a byte at a time as the node does, the answer is decided once and stays:
// more bytes never turn a whole or a refused start-up into something else. A
// whole one names a caller whose name and tag hold no control character and fit
// their fields, and the drop file made of it has its eleven lines, no more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "node/node_dir.h"
#include "node/rlogin.h"

namespace {

using namespace tarnwick::node;

bool Clean(const std::string& s) {
  for (unsigned char c : s)
    if (c < 32 || c == 127) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  StartupParse decided;
  size_t decided_at = 0;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    const StartupParse p = ParseRloginStartup(bytes.substr(0, n));
    if (decided.state != StartupState::kIncomplete) {
      FUZZ_CHECK(p.state == decided.state);
      if (p.state == StartupState::kComplete) FUZZ_CHECK(p.used == decided.used);
      continue;
    }
    if (p.state == StartupState::kIncomplete) {
      // A start-up still open never holds more than its fields allow.
      FUZZ_CHECK(n <= 4 + kClientUserField + kServerUserField + kTerminalField);
      continue;
    }
    decided = p;
    decided_at = n;
  }
  if (decided.state == StartupState::kMalformed) FUZZ_CHECK(!decided.problem.empty());
  if (decided.state != StartupState::kComplete) return 0;
  FUZZ_CHECK(decided.used == decided_at);
  const CallerName who = SplitBoardTag(decided.fields.server_user);
  FUZZ_CHECK(!who.name.empty() && who.name.size() <= kNameField && Clean(who.name));
  FUZZ_CHECK(who.tag.size() <= kTagField && Clean(who.tag));
  NodeCall call;
  call.name = who.name;
  call.tag = who.tag;
  const std::string text = Door32Text(call);
  size_t lines = 0;
  std::string rest;
  for (size_t from = 0, at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2, ++lines)
    rest += text.substr(from, at - from);
  FUZZ_CHECK(lines == 11);
  FUZZ_CHECK(rest.find_first_of("\r\n") == std::string::npos);
  return 0;
}
