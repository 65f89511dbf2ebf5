#include "node/proxy_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "node/bounded_read.h"

namespace tarnwick::node {

ProxyRead ReadProxyHeader(int fd, int ms, const volatile std::sig_atomic_t* stop) {
  ProxyParse parse;
  const BoundedRead in = ReadBounded(fd, ms, stop, [&](const std::string& bytes) {
    parse = ParseProxyHeader(bytes);
    return parse.state == ProxyState::kIncomplete ? parse.wanted : 0;
  });
  ProxyRead got;
  if (parse.state == ProxyState::kMalformed) {
    got.problem = "malformed PROXY header: " + parse.problem;
  } else if (in.done) {
    got.ok = true;
    got.header = parse;
  } else if (in.closed) {
    got.problem = in.bytes.empty() ? "closed before any PROXY header" : "closed in the middle of the PROXY header";
  } else {
    got.problem = in.late ? (in.bytes.empty() ? "no PROXY header" : "a PROXY header cut short") +
                                  std::string(" within ") + std::to_string(ms / 1000) + " seconds"
                            : "ended during the PROXY header";
  }
  return got;
}

CallerAddress CallerOf(const ProxyAddress& source) {
  sockaddr_storage address{};
  if (source.family == ProxyAddress::Family::kInet) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(source.port);
    if (inet_pton(AF_INET, source.host.c_str(), &in->sin_addr) != 1) return {};
  } else if (source.family == ProxyAddress::Family::kInet6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(source.port);
    if (inet_pton(AF_INET6, source.host.c_str(), &in6->sin6_addr) != 1) return {};
  }
  return AddressOf(address);
}

}  // namespace tarnwick::node
