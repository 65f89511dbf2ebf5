#pragma once
// The link drivers behind the serial kit (internal to the link room). A link value
// (KESTREL_COM<N>) is parsed once into a LinkChoice and turned into one driver:
// a descriptor link (terminal device, inherited descriptor, standard streams or
// a TCP connection, all moved by the same poll/read/write code), optionally
// wrapped in the telnet layer and the UTF-8 layer. No driver operation looks at
// the kind again.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/link/caller_presence.h"
#include "platform/link/link_driver.h"

namespace kestrel {

enum class LinkKind { kDevice, kFd, kStdio, kTcp, kBroken };

struct LinkChoice {
  LinkKind kind = LinkKind::kBroken;
  std::string path;         // kDevice: the device; kTcp: the host
  int in_fd = -1;           // kFd: the descriptors (the same one for a socket or pty)
  int out_fd = -1;
  std::string port;         // kTcp
  bool telnet = false;
  bool utf8 = false;        // the caller's terminal speaks UTF-8, not CP437
};

// The value as the host wrote it: "/dev/ttyS0", "fd:3", "fd:3:4" (a pipe pair,
// input then output), "stdio", "tcp:HOST:PORT", each optionally followed by
// ",telnet" and ",utf8" (in either order).
LinkChoice ParseLinkChoice(std::string_view value);

// The driver of a parsed value (never null; a kBroken value never opens).
std::unique_ptr<LinkDriver> MakeDescriptorLink(const LinkChoice& choice);
// The standard streams as a FOSSIL: the presence test is made at each open.
std::unique_ptr<LinkDriver> MakeFossilLink();
// The shape of a layer that transforms the bytes of the link under it (telnet,
// UTF-8): the line itself (carrier, descriptors, FOSSIL answer, re-applied
// settings) stays the inner link's; the layer supplies Send and Receive.
class LayeredLink : public LinkDriver {
 public:
  explicit LayeredLink(std::unique_ptr<LinkDriver> inner) : inner_(std::move(inner)) {}

  bool Open() override { return inner_->Open(); }
  void Close() override { inner_->Close(); }
  bool Carrier() override { return inner_->Carrier(); }
  bool HangsUp() override { return inner_->HangsUp(); }
  int WaitFd() override { return inner_->WaitFd(); }
  int InFd() override { return inner_->InFd(); }
  int OutFd() override { return inner_->OutFd(); }
  uint16_t FossilStatus() override { return inner_->FossilStatus(); }
  bool Reapply() override { return inner_->Reapply(); }
  bool Transforms() override { return true; }

 protected:
  std::unique_ptr<LinkDriver> inner_;
};

// Speaks telnet over `inner`: negotiation answered, 0xFF doubled, CR NUL/CR LF as CR.
std::unique_ptr<LinkDriver> MakeTelnetLink(std::unique_ptr<LinkDriver> inner);
// CP437 text to UTF-8 out, the caller's UTF-8 to CP437 in; raw bytes untouched.
std::unique_ptr<LinkDriver> MakeUtf8Link(std::unique_ptr<LinkDriver> inner);

// The driver for a port: from KESTREL_COM<port> (else the link the drop file
// named, else /dev/ttyS<port-1>), or the standard streams in FOSSIL mode. Never
// null; opening it may still fail.
std::unique_ptr<LinkDriver> MakeLinkDriver(int com_port, bool fossil_mode);

}  // namespace kestrel
