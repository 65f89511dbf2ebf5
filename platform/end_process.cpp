/*
 * Runs the cleanups, flushes stdio, then exits without static destructors or atexit handlers.
 */
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace kestrel {

void EndProcess(int code) {
  RunEndProcessCleanups();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kestrel
