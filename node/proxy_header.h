#pragma once
// The header a balancer puts before a connection it relays (the PROXY protocol,
// version 1 as one text line and version 2 in binary), read as a pure function of
// the bytes so far, like the rlogin start-up: more needed (and how many bytes are
// surely still part of it, so that nothing after it is read), a header no more
// bytes can mend, or a whole one with the caller's and the server's addresses and
// the bytes it took. No state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::node {

// The longest version-1 line, its CR LF counted.
constexpr size_t kProxyV1Longest = 107;
// The fixed part of a version-2 header: signature, version and command, family, length.
constexpr size_t kProxyV2Fixed = 16;

enum class ProxyState { kIncomplete, kComplete, kMalformed };

struct ProxyAddress {
  enum class Family { kNone, kInet, kInet6 } family = Family::kNone;
  std::string host;  // as inet_ntop writes it: "192.0.2.7", "2001:db8::1"
  uint16_t port = 0;
};

struct ProxyParse {
  ProxyState state = ProxyState::kIncomplete;
  std::string problem;  // for kMalformed: what was wrong, in plain words
  size_t used = 0;      // for kComplete: the bytes the header took
  size_t wanted = 1;    // for kIncomplete: bytes still surely part of the header (at least 1)
  int version = 0;      // 1 or 2, once the first byte tells
  // The balancer's own connection (a version-2 LOCAL, a version-1 UNKNOWN): a
  // health check, no caller behind it.
  bool local = false;
  // Whether the header carries the caller's TCP addresses. A relayed connection
  // of another kind (UDP, a Unix socket, an unspecified family) carries none and
  // the connection's own ends stand.
  bool has_addresses = false;
  ProxyAddress source, destination;
};

ProxyParse ParseProxyHeader(std::string_view bytes);

}  // namespace tarnwick::node
