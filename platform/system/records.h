#pragma once
// Fixed-length records read and written in place, each write flushed and a
// failed one put back: the user record a set of replacements writes last.
// May use: paths, file_calls, errors.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrel {

// Fixed-length records, numbered from 1. A record past the end reads as empty text.
std::string ReadRecord(std::string_view path, int record_length, int64_t record_number);
// Writes one record in place, leaving every other byte of the file as it was.
void WriteRecord(std::string_view path, int record_length, int64_t record_number,
                 std::string_view bytes);
// A record file opened for writing before the rest of an update is done, so that
// a file the door may not write stops the update before anything changed. It
// never creates the file nor makes it longer.
class RecordUpdate {
 public:
  RecordUpdate();
  ~RecordUpdate();
  void Open(std::string_view path);  // raises 53, 76, 70, 64, 57
  // Writes record `record_number` in place, flushed; false, with nothing
  // written, when the file does not hold all of that record.
  bool Write(int record_length, int64_t record_number, std::string_view bytes);
  // The same without raising for the write itself: 0, or the errno of a failure
  // with the old record put back. `written` (may be null) tells whether it went in.
  int TryWrite(int record_length, int64_t record_number, std::string_view bytes, bool* written = nullptr);
  // The record as it is now (shorter at the end of the file): 0, or the errno.
  int TryRead(int record_length, int64_t record_number, std::string& out);
  const std::string& Path() const;  // the file's name on disk
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel
