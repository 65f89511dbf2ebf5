#include "framework/console_sharing.h"

#include "dropfiles/caller_record.h"
#include "platform/attach/console_share.h"
#include "platform/console/console.h"
#include "platform/system/system.h"

namespace kestrel {
namespace {

// The door server says where its caller is calling from (a balancer's header
// gives the caller's own address, which the link's socket does not).
share::NodeInfo Describe() {
  return {caller.node_number, caller.user_name, caller.minutes_left, GetEnv("KESTREL_CALLER_ADDRESS")};
}

}  // namespace

void ShareConsoleWhenHeadless() {
  if (console::HasTerminal()) return;
  share::Listen(caller.node_number, &Describe);
}

}  // namespace kestrel
