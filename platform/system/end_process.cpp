#include <cstdio>
#include <cstdlib>

#include "platform/system/diagnostics.h"
#include "platform/system/process.h"

namespace kestrel {

void EndProcess(int code) {
  RunEndProcessCleanups();
  // After the console has given its terminal back, so no line lands in a screen.
  FlushHeldDiagnostics();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kestrel
