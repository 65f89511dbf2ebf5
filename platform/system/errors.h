#pragma once
// Run-time errors. A failure that is not an expected condition is raised as a
// standard error number and handed to the trap in force, which never returns.
// The location reported with it is the numbered point in force: the innermost
// NumberedPoint alive when the error is raised (0 when there is none).

#include <string>

namespace kestrel {

enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kSubscriptOutOfRange = 9,
  kDivisionByZero = 11,
  kTypeMismatch = 13,
  kBadFileNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

using ErrorTrap = void (*)(int number, int line);

// Makes `trap` the one that handles every error raised from now on.
void InstallErrorTrap(ErrorTrap trap);

// Raises `number` at the numbered point in force. Never returns.
[[noreturn]] void RaiseError(int number);

// Raises `number` at an explicit location (an operation that names its own).
[[noreturn]] void RaiseErrorAt(int number, int line);

// The same with the cause in words for the sysop's diagnostics, naming what
// failed ("cannot open /bbs/door.cfg: No such file or directory").
[[noreturn]] void RaiseErrorBecause(int number, const std::string& cause);
[[noreturn]] void RaiseErrorAtBecause(int number, int line, const std::string& cause);

// The cause given with the error being raised, "" when its raiser gave none.
const std::string& ErrorCause();

// Notes the file the next error raised is about, for the remedy the sysop reads
// (which directory, which user); the raise after it takes the note and clears it.
void NoteErrorPath(const std::string& path);
// The file the error being raised is about, "" when its raiser noted none.
const std::string& ErrorPath();

// The numbered point in force, 0 when none is.
int CurrentErrorLine();

// Marks a numbered point for as long as it lives; points nest, the innermost counts.
class NumberedPoint {
 public:
  explicit NumberedPoint(int line);
  ~NumberedPoint();
  NumberedPoint(const NumberedPoint&) = delete;
  NumberedPoint& operator=(const NumberedPoint&) = delete;
  // Moves this point on to a later number within the same operation.
  void Set(int line) { line_ = line; }
  int line() const { return line_; }

 private:
  int line_;
  NumberedPoint* outer_;
};

// The error number for a failed system call's errno (53, 76, 70, 61, 64, 57 ...).
int ErrorFromErrno(int err);

// Forgets the trap and every numbered point (tests).
void ResetErrors();

}  // namespace kestrel
