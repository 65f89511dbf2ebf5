/*
 * Turns a failure into a call of the installed trap, followed by the end of the process. Live
 * NumberedPoint objects form a linked stack headed by g_innermost, which supplies the line when
 * RaiseError is given only a number.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstdio>

#include "platform/process.h"

namespace kestrel {
namespace {
ErrorTrap g_trap = nullptr;
NumberedPoint* g_innermost = nullptr;
bool g_handling = false;  // a failure while the trap runs is not trapped again
}  // namespace

void InstallErrorTrap(ErrorTrap trap) { g_trap = trap; }

int CurrentErrorLine() { return g_innermost ? g_innermost->line() : 0; }

// Points must die in reverse order of creation, as locals do: with 100 and then 200 alive an error
// reports 200, and once the inner one goes, 100 again.
NumberedPoint::NumberedPoint(int line) : line_(line), outer_(g_innermost) { g_innermost = this; }
NumberedPoint::~NumberedPoint() { g_innermost = outer_; }

void RaiseError(int number) { RaiseErrorAt(number, CurrentErrorLine()); }

void RaiseErrorAt(int number, int line) {
  if (g_trap == nullptr || g_handling) {
    std::fprintf(stderr, "Kestrel: run-time error %d at %d\n", number, line);
    EndProcess(0);
  }
  g_handling = true;
  g_trap(number, line);
  // A trap always ends the program; should one come back, end it here.
  EndProcess(0);
}

void ResetErrors() {
  g_trap = nullptr;
  g_innermost = nullptr;
  g_handling = false;
}

// A code not listed, such as EIO, becomes kDeviceIoError.
int ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case ENAMETOOLONG:
    case EINVAL: return kBadFileName;
    case EISDIR: return kPathFileAccessError;
    case EMFILE:
    case ENFILE: return kOutOfMemory;
    default: return kDeviceIoError;
  }
}

}  // namespace kestrel
