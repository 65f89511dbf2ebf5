#pragma once
// Reading files and appending to them: a text file line by line, its lines or
// a binary file's bytes whole, and a text file appended to.
// May use: paths, file_calls, errors.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// A text file read line by line; CR LF, a lone LF and a missing last line end all end a line.
class TextReader {
 public:
  TextReader();
  ~TextReader();
  void Open(std::string_view path);  // raises 53, 76, 70, 64, 57
  bool IsOpen() const;
  bool AtEnd();                      // no more lines
  std::string ReadLine();            // raises 62 past the end
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A text file opened for appending (created when missing); each line ends with CR LF.
class TextAppender {
 public:
  TextAppender();
  ~TextAppender();
  void Open(std::string_view path);  // raises on failure
  bool IsOpen() const;
  void WriteLine(std::string_view text);  // raises 61 or 57 on a failed write
  // The same without raising: 0, or the errno of a failed write.
  int TryWriteLine(std::string_view text);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads up to `max_lines` lines of a text file (raises on failure to open).
std::vector<std::string> ReadTextLines(std::string_view path, int max_lines);

// A binary file read whole.
std::string ReadBinaryFile(std::string_view path);

}  // namespace kestrel
