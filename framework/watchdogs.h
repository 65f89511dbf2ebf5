#pragma once
// The watchdogs: keyboard time-out, time limit, the idle link re-open, carrier loss.

namespace kestrel {

void CheckWatchdogs();
void ReopenLink();
[[noreturn]] void OnCarrierLost();

}  // namespace kestrel
