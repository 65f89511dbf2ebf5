/*
 * Keeps one process-wide list of clean-up functions, each held once, and runs them newest first.
 */
#include "platform/system/process.h"

#include <vector>

namespace kestrel {
namespace {
std::vector<void (*)()>& Cleanups() {
  static std::vector<void (*)()> cleanups;
  return cleanups;
}
}  // namespace

void AtEndProcess(void (*cleanup)()) {
  for (auto* c : Cleanups())
    if (c == cleanup) return;
  Cleanups().push_back(cleanup);
}

void RunEndProcessCleanups() {
  auto& list = Cleanups();
  while (!list.empty()) {
    auto* c = list.back();
    // Taken off before the call, so a clean-up that gets back here is not run twice.
    list.pop_back();
    c();
  }
}

}  // namespace kestrel
