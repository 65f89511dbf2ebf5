#include "node/proxy_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::node {
namespace {

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

ProxyRead ReadProxyHeader(int fd, int ms, const volatile std::sig_atomic_t* stop) {
  const long long deadline = NowMs() + ms;
  std::string bytes;
  ProxyRead got;
  for (;;) {
    const ProxyParse parse = ParseProxyHeader(bytes);
    if (parse.state == ProxyState::kMalformed) {
      got.problem = "malformed PROXY header: " + parse.problem;
      return got;
    }
    if (parse.state == ProxyState::kComplete) {
      got.ok = true;
      got.header = parse;
      return got;
    }
    const long long left = deadline - NowMs();
    if (left <= 0 || (stop != nullptr && *stop)) {
      got.problem = left <= 0 ? (bytes.empty() ? "no PROXY header" : "a PROXY header cut short") +
                                    std::string(" within ") + std::to_string(ms / 1000) + " seconds"
                              : "ended during the PROXY header";
      return got;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready <= 0) continue;
    // Only the bytes the header surely still holds: a read never takes the caller's.
    const size_t had = bytes.size();
    bytes.resize(had + parse.wanted);
    const ssize_t n = read(fd, bytes.data() + had, parse.wanted);
    bytes.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      got.problem = bytes.empty() ? "closed before any PROXY header" : "closed in the middle of the PROXY header";
      return got;
    }
  }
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
