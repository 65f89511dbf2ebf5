#include "platform/system/errors.h"

#include <cerrno>

#include "platform/system/diagnostics.h"
#include "platform/system/process.h"

namespace kestrel {
namespace {
ErrorTrap g_trap = nullptr;
NumberedPoint* g_innermost = nullptr;
bool g_handling = false;  // a failure while the trap runs is not trapped again
std::string g_cause;
std::string g_noted_path, g_path;
}  // namespace

void InstallErrorTrap(ErrorTrap trap) { g_trap = trap; }

int CurrentErrorLine() { return g_innermost ? g_innermost->line() : 0; }

NumberedPoint::NumberedPoint(int line) : line_(line), outer_(g_innermost) { g_innermost = this; }
NumberedPoint::~NumberedPoint() { g_innermost = outer_; }

void RaiseError(int number) { RaiseErrorAt(number, CurrentErrorLine()); }

void RaiseErrorAt(int number, int line) { RaiseErrorAtBecause(number, line, ""); }

void RaiseErrorBecause(int number, const std::string& cause) {
  RaiseErrorAtBecause(number, CurrentErrorLine(), cause);
}

void RaiseErrorAtBecause(int number, int line, const std::string& cause) {
  g_cause = cause;
  g_path.swap(g_noted_path);
  g_noted_path.clear();
  if (g_trap == nullptr || g_handling) {
    // No trap can take it (none installed, or the trap itself failed): the
    // sysop still learns what went wrong, and the host that the door failed.
    // The program's own location means nothing to the sysop: KESTRL.ERR keeps it.
    std::string text = "run-time error " + std::to_string(number);
    Diagnose(cause.empty() ? text : cause + " (" + text + ")");
    EndProcess(1);
  }
  g_handling = true;
  g_trap(number, line);
  // A trap always ends the program; should one come back, end it here.
  EndProcess(1);
}

const std::string& ErrorCause() { return g_cause; }

void NoteErrorPath(const std::string& path) { g_noted_path = path; }

const std::string& ErrorPath() { return g_path; }

void ResetErrors() {
  g_trap = nullptr;
  g_innermost = nullptr;
  g_handling = false;
  g_cause.clear();
  g_noted_path.clear();
  g_path.clear();
}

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
