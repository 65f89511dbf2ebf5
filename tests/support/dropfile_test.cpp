/*
 * Runs one drop-file format's reader and writer on a test's file and catches the errors they
 * raise. Fresh installs a trap that throws, so an error leaves `read` as an exception that
 * ErrorRaisedBy returns.
 */
#include "support/dropfile_test.h"

#include <cstdint>

#include "dropfiles/caller_record.h"
#include "platform/system/errors.h"

namespace kestrel::testing {

void ThrowRaised(int number, int line) { throw RaisedError{number, line}; }

std::string Join(const std::vector<std::string>& lines, const std::string& eol) {
  std::string out;
  for (const std::string& l : lines) out += l + eol;
  return out;
}

RaisedError ErrorRaisedBy(const std::function<void()>& read, const std::string& who) {
  try {
    read();
  } catch (const RaisedError& e) {
    return e;
  }
  // Recorded without stopping the test, which goes on with {0, 0}.
  ADD_FAILURE() << who << " raised no error";
  return {0, 0};
}

void DropFileTest::SetUp() {
  KestrelTest::SetUp();
  Fresh();
}

void DropFileTest::Fresh() {
  ResetEverything();
  InstallErrorTrap(&ThrowRaised);
  caller.drop_file_path = format_.path;
}

void DropFileTest::Write(const std::vector<std::string>& lines, const std::string& eol) {
  WriteFile(format_.file, Join(lines, eol));
}

// Needs a format whose `write` is not nullptr. The minutes are replaced between the two calls, so
// the result shows the new value.
std::string DropFileTest::RoundTrip(int minutes_left) {
  format_.read();
  caller.minutes_left = static_cast<int16_t>(minutes_left);
  format_.write();
  return ReadFile(format_.file);
}

RaisedError DropFileTest::ReadExpectingError() { return ErrorRaisedBy(format_.read); }

}  // namespace kestrel::testing
