#pragma once
// The link drivers behind the serial kit (internal to platform/). A link value
// (KESTREL_COM<N>) is parsed once into a LinkChoice and turned into one driver:
// a descriptor link (terminal device, inherited descriptor, standard streams or
// a TCP connection, all moved by the same poll/read/write code), optionally
// wrapped in the telnet layer. No driver operation looks at the kind again.
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial_kit.h"

namespace kestrel {

enum class LinkKind { kDevice, kFd, kStdio, kTcp, kBroken };

struct LinkChoice {
  LinkKind kind = LinkKind::kBroken;
  std::string path;         // kDevice: the device; kTcp: the host
  int in_fd = -1;           // kFd: the descriptors (the same one for a socket or pty)
  int out_fd = -1;
  std::string port;         // kTcp
  bool telnet = false;
};

// The value as the host wrote it: "/dev/ttyS0", "fd:3", "fd:3:4" (a pipe pair,
// input then output), "stdio", "tcp:HOST:PORT", each optionally ",telnet".
LinkChoice ParseLinkChoice(std::string_view value);

// The driver of a parsed value (never null; a kBroken value never opens).
std::unique_ptr<LinkDriver> MakeDescriptorLink(const LinkChoice& choice);
// The standard streams as a FOSSIL: the presence test is made at each open.
std::unique_ptr<LinkDriver> MakeFossilLink();
// Speaks telnet over `inner`: negotiation answered, 0xFF doubled, CR NUL/CR LF as CR.
std::unique_ptr<LinkDriver> MakeTelnetLink(std::unique_ptr<LinkDriver> inner);

// True once the host's hang-up signal has been noted (the kit owns the flag);
// a driver blocked in a write gives up when it is set.
bool HangupNoted();
// The descriptor that becomes readable when the hang-up is noted; -1 before the
// signals are installed. A driver waiting to send watches it.
int HangupSignalFd();

}  // namespace kestrel
