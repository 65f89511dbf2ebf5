#include "framework/console_sharing.h"

#include "dropfiles/caller_record.h"
#include "platform/attach/console_share.h"
#include "platform/console/console.h"

namespace kestrel {
namespace {

share::NodeInfo Describe() { return {caller.node_number, caller.user_name, caller.minutes_left}; }

}  // namespace

void ShareConsoleWhenHeadless() {
  if (console::HasTerminal()) return;
  share::Listen(caller.node_number, &Describe);
}

}  // namespace kestrel
