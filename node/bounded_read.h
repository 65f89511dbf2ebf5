#pragma once
// A start-up read off the connection before the door has it: only the bytes a
// parser says are surely its own, never one more (what follows is the
// caller's), the whole of it within a deadline, given up once `*stop` is set.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace tarnwick::node {

inline long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Why a bounded read ended: `done` once the parser wants nothing more (whole or
// malformed, as the parser keeps); else late, stopped or closed, with `bytes`
// what had come.
struct BoundedRead {
  bool done = false, late = false, stopped = false, closed = false;
  std::string bytes;
};

// `wanted(bytes)` is how many bytes more are surely part of what is read, 0 when
// it wants no more.
template <typename Wanted>
BoundedRead ReadBounded(int fd, int ms, const volatile std::sig_atomic_t* stop, Wanted wanted) {
  const long long deadline = NowMs() + ms;
  BoundedRead got;
  std::string& bytes = got.bytes;
  for (;;) {
    const size_t more = wanted(static_cast<const std::string&>(bytes));
    if (more == 0) {
      got.done = true;
      return got;
    }
    const long long left = deadline - NowMs();
    got.late = left <= 0;
    got.stopped = stop != nullptr && *stop;
    if (got.late || got.stopped) return got;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const size_t had = bytes.size();
    bytes.resize(had + more);
    const ssize_t n = read(fd, bytes.data() + had, more);
    bytes.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      got.closed = true;
      return got;
    }
  }
}

}  // namespace tarnwick::node
