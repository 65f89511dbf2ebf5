#pragma once
// What the drop-file tests share: an error trap that throws what it was given
// (so a test can see the number and location), lines joined into a file's
// bytes, and a fixture for one format's reader and writer.
#include <functional>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace kestrel::testing {

struct RaisedError {
  int number, line;
};
[[noreturn]] void ThrowRaised(int number, int line);

// Every line followed by `eol`, the last one too.
std::string Join(const std::vector<std::string>& lines, const std::string& eol);

// The error `read` raised through the trap; a test failure naming `who` when
// it raised none.
RaisedError ErrorRaisedBy(const std::function<void()>& read, const std::string& who = "the reader");

struct DropFileFormat {
  void (*read)();
  void (*write)();   // nullptr for a format that is never written back
  const char* path;  // as start-up leaves it, upper case
  const char* file;  // as the host wrote it
};

class DropFileTest : public KestrelTest {
 protected:
  explicit DropFileTest(const DropFileFormat& format) : format_(format) {}
  void SetUp() override;

  // A fresh program for one case of a table: everything reset, the trap
  // installed and the drop file's path set.
  virtual void Fresh();
  void Write(const std::vector<std::string>& lines, const std::string& eol = "\r\n");
  // Reads the file, writes it back with `minutes_left` and returns what was written.
  std::string RoundTrip(int minutes_left);
  RaisedError ReadExpectingError();

 private:
  DropFileFormat format_;
};

}  // namespace kestrel::testing
