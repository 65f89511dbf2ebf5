#pragma once
// A balancer's PROXY header read off the connection: exactly its bytes, never
// one more (what follows is the caller's, for the telnet or rlogin layer), the
// whole of it within a deadline.
#include <csignal>
#include <string>

#include "node/caller_address.h"
#include "node/proxy_header.h"

namespace tarnwick::node {

constexpr int kProxyHeaderSeconds = 5;

struct ProxyRead {
  bool ok = false;       // a whole, valid header was read
  ProxyParse header;     // when ok
  std::string problem;   // when not: malformed, cut short, late, or the caller gone
};

// Reads the header from `fd` within `ms`; gives up early once `*stop` is set.
ProxyRead ReadProxyHeader(int fd, int ms, const volatile std::sig_atomic_t* stop);

// The caller a header names, as a socket's peer would be: an IPv4-mapped IPv6
// address counts as its IPv4 form.
CallerAddress CallerOf(const ProxyAddress& source);

}  // namespace tarnwick::node
