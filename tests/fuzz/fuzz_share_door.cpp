// The door's side of the headless console against any viewer messages, on a
// real socket. Header: one byte of flags (bit 0: the connection first says it
// attaches, bit 1: the screen changes after each message). The rest is the
// viewer's messages, each a length byte and that many bytes. Whatever a viewer
// sends, the door answers only with its own kinds of message, a screen whole,
// never a second screen before the last was drawn, and takes only whole keys;
// its socket is gone once it stops listening.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/attach/console_share.h"
#include "platform/attach/share_protocol.h"
#include "platform/console/console.h"
#include "platform/system/clock.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

// The door's run directory, where its socket goes.
std::string RunDir() {
  static const bool set = setenv("KESTREL_RUN_DIR", fuzz::ScratchDir("kestrel-fuzz-share-").c_str(), 1) == 0;
  FUZZ_CHECK(set);
  return fuzz::ScratchDir().string();
}

share::NodeInfo Describe() { return {1, "Fuzz Caller", 30, "192.0.2.7:4000"}; }

struct Seen {
  int screens = 0;
  int drawn = 0;  // kDrawn messages the viewer sent
};

// Takes what the door sent so far.
void Drain(int fd, Seen& seen) {
  std::string buf(share::kLargestMessage + 1, '\0');
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n <= 0) return;
    const char kind = buf[0];
    FUZZ_CHECK(kind == share::kInfo || kind == share::kScreen || kind == share::kRefused);
    if (kind == share::kInfo) FUZZ_CHECK(static_cast<size_t>(n) == share::kInfoFixed + 14 + 11);
    if (kind == share::kScreen) {
      FUZZ_CHECK(static_cast<size_t>(n) == share::kScreenMessage);
      ++seen.screens;
      FUZZ_CHECK(seen.screens <= seen.drawn + 1);
    }
  }
}

void Pass(int fd, Seen& seen) {
  WaitOnIdleWatches(0);
  share::Service();
  for (std::string key = share::TakeKey(); !key.empty(); key = share::TakeKey())
    FUZZ_CHECK(key.size() == 1 || (key.size() == 2 && key[0] == '\0'));
  Drain(fd, seen);
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  std::string_view rest = in.Rest();
  const std::string path = share::SocketPath(RunDir(), 1);

  kestrel::testing::ResetEverything();
  share::Listen(1, &Describe);
  FUZZ_CHECK(share::Listening());
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  FUZZ_CHECK(fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);

  // Screens come only after a kDrawn, whatever else was said around it.
  Seen seen;
  auto say = [&](std::string_view m) {
    if (m.empty()) return;
    if (::send(fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(m.size())) return;
    if (m[0] == share::kDrawn) ++seen.drawn;
  };
  if (flags & 1) say(std::string{share::kHello, share::kAttach});
  Pass(fd, seen);
  for (int n = 0; !rest.empty(); ++n) {
    const size_t len = static_cast<uint8_t>(rest[0]);
    say(rest.substr(1, len));
    rest.remove_prefix(std::min(rest.size(), len + 1));
    if (flags & 2) console::PutText(1 + n % 25, 1, std::to_string(n), 7, 0);
    Pass(fd, seen);
  }
  ::close(fd);
  WaitOnIdleWatches(0);
  share::Service();  // the viewer's going, noticed
  share::Close();
  struct stat st {};
  FUZZ_CHECK(::lstat(path.c_str(), &st) != 0);
  return 0;
}
