// A caller's address from a socket address.
#include "node/caller_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace tarnwick::node {

// Turns a connected descriptor into the host and port that name a caller: PeerOf asks the system
// for the peer, AddressOf picks the host text by address family, and Text joins the two for
// display.
std::string CallerAddress::Text() const {
  if (port == 0) return host;
  // An IPv6 address in brackets, so that its port is told from its last group.
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

CallerAddress AddressOf(const sockaddr_storage& address) {
  CallerAddress out;
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.host = text;
    out.port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      in_addr v4{};
      // The last 4 of the 16 bytes hold the IPv4 address, already in the network order inet_ntop
      // expects.
      std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof v4);
      if (inet_ntop(AF_INET, &v4, text, sizeof text)) out.host = text;
    } else if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) {
      out.host = text;
    }
    out.port = ntohs(in6->sin6_port);
  }
  return out;
}

CallerAddress PeerOf(int fd) {
  sockaddr_storage address{};
  socklen_t len = sizeof address;
  // On failure, as when fd is no socket, the defaults stand: host "local" and port 0, so all such
  // calls count as one source.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) return {};
  return AddressOf(address);
}

}  // namespace tarnwick::node
