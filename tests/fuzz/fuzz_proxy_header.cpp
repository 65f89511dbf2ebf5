// A balancer's PROXY header against any bytes, as anyone who reaches the port
// may send them. Read a byte at a time, the answer is decided once and stays, and
// a whole header is decided on its last byte; read as the node reads it, so many
// bytes as the parse still wants at a time, it is decided the same, never past
// its end. Whole headers give addresses that read back as themselves; refusals
// say why in one plain line.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "node/proxy_header.h"

namespace {

using namespace tarnwick::node;

bool Plain(const std::string& s) {
  for (unsigned char c : s)
    if (c < 32 || c >= 127) return false;
  return true;
}

void CheckAddress(const ProxyAddress& a) {
  const int family = a.family == ProxyAddress::Family::kInet ? AF_INET : AF_INET6;
  FUZZ_CHECK(a.family != ProxyAddress::Family::kNone);
  unsigned char bytes[16];
  FUZZ_CHECK(inet_pton(family, a.host.c_str(), bytes) == 1);
  char again[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes, again, sizeof again);
  FUZZ_CHECK(a.host == again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ProxyParse decided;
  size_t decided_at = 0, surely_header = 0;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    const ProxyParse p = ParseProxyHeader(bytes.substr(0, n));
    if (decided.state != ProxyState::kIncomplete) {
      FUZZ_CHECK(p.state == decided.state);
      if (p.state == ProxyState::kComplete) FUZZ_CHECK(p.used == decided.used);
      continue;
    }
    if (p.state == ProxyState::kIncomplete) {
      FUZZ_CHECK(p.wanted >= 1);
      FUZZ_CHECK(n < kProxyV2Fixed + 65535);
      if (p.version == 1) FUZZ_CHECK(n < kProxyV1Longest);
      if (n + p.wanted > surely_header) surely_header = n + p.wanted;
      continue;
    }
    decided = p;
    decided_at = n;
  }
  if (decided.state == ProxyState::kIncomplete) return 0;
  // What the parse said it surely wanted was never more than the header took.
  FUZZ_CHECK(decided_at >= surely_header || decided.state == ProxyState::kMalformed);
  // Read so many bytes at a time as it wants: the same answer at the same place.
  size_t at = 0;
  ProxyParse stepped;
  for (;;) {
    stepped = ParseProxyHeader(bytes.substr(0, at));
    if (stepped.state != ProxyState::kIncomplete || at >= bytes.size()) break;
    at += stepped.wanted;
    if (at > bytes.size()) at = bytes.size();
  }
  FUZZ_CHECK(stepped.state == decided.state);
  if (decided.state == ProxyState::kMalformed) {
    FUZZ_CHECK(!decided.problem.empty() && Plain(decided.problem));
    return 0;
  }
  FUZZ_CHECK(decided.used == decided_at && at == decided_at);
  FUZZ_CHECK(decided.version == 1 || decided.version == 2);
  if (decided.local) FUZZ_CHECK(!decided.has_addresses);
  if (!decided.has_addresses) return 0;
  CheckAddress(decided.source);
  CheckAddress(decided.destination);
  FUZZ_CHECK(decided.source.family == decided.destination.family);
  if (decided.version == 1 && decided.source.family == ProxyAddress::Family::kInet) {
    // A canonical IPv4 line is the only way to write its addresses.
    const std::string line = "PROXY TCP4 " + decided.source.host + " " + decided.destination.host + " " +
                             std::to_string(decided.source.port) + " " + std::to_string(decided.destination.port) +
                             "\r\n";
    FUZZ_CHECK(bytes.substr(0, decided.used) == line);
  }
  return 0;
}
