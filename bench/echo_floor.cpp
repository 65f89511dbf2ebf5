// The floor for the idle bench: the least a program can do to serve one caller.
// It announces itself with one write, then echoes what it reads, waiting in poll().
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const int fd = argc > 1 ? std::atoi(argv[1]) : 3;
  if (write(fd, "\x1b[6n", 4) != 4) return 1;
  char buf[4096];
  for (;;) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, -1) < 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return 0;
    if (write(fd, buf, static_cast<size_t>(n)) != n) return 0;
  }
}
