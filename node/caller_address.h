#pragma once
// Where a call comes from: the address the caps count calls by and the sysop's
// lines name. Made from a socket address, whoever read it (the connection's
// peer today; a balancer's header may name another).
#include <sys/socket.h>

#include <string>

namespace tarnwick::node {

struct CallerAddress {
  std::string host = "local";  // what the per-source cap keys on
  int port = 0;                // 0 where there is none
  // "host:port" ("[host]:port" for IPv6), or the host alone without a port.
  std::string Text() const;
};

// An IPv4 or IPv6 address as a caller's; an IPv4-mapped IPv6 address is its
// IPv4 form, so one caller counts once however the socket listens. Any other
// family (a Unix socket of a local test or inetd) is "local".
CallerAddress AddressOf(const sockaddr_storage& address);

// The peer of the connection on `fd`.
CallerAddress PeerOf(int fd);

}  // namespace tarnwick::node
