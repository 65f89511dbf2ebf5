/*
 * Reads text files by line through a growing buffer, appends lines to files, and reads whole files
 * in one call. TextReader's AtEnd and ReadLine both draw on Fill, which adds one chunk at a time,
 * so a line may span any number of chunks. Each object holds at most one open file: Open closes
 * the previous one first, and the destructor closes the last.
 */
#include "platform/system/text_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/errors.h"
#include "platform/system/file_calls.h"
#include "platform/system/paths.h"

namespace kestrel {

using namespace file_parts;

struct TextReader::Impl {
  int fd = -1;
  std::string path;  // as opened, for the sysop's diagnostics
  std::string buf;
  size_t pos = 0;
  bool eof = false;

  // Tops up the buffer; false when the file has nothing more.
  bool Fill() {
    if (eof) return false;
    // Consumed bytes are dropped so that the buffer holds only unread text; this moves `pos`, so
    // an index found before a Fill is no longer valid after it.
    if (pos > 0) {
      buf.erase(0, pos);
      pos = 0;
    }
    char chunk[8192];
    ssize_t n = Retried([&] { return read(fd, chunk, sizeof chunk); });
    if (n < 0) {
      // Saved at once, since building the message could change errno.
      const int err = errno;
      RaiseErrorBecause(ErrorFromErrno(err), "cannot read " + path + ": " + std::strerror(err));
    }
    if (n == 0) {
      eof = true;
      return false;
    }
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }
};

TextReader::TextReader() : impl_(std::make_unique<Impl>()) {}
TextReader::~TextReader() { Close(); }

void TextReader::Open(std::string_view path) {
  Close();
  std::string resolved;
  impl_->fd = OpenForReading(path, resolved);
  impl_->path = resolved;
  impl_->buf.clear();
  impl_->pos = 0;
  impl_->eof = false;
  // The address of the descriptor is registered, not its value; it stays good because Impl lives
  // on the heap for as long as the reader does.
  OpenDescriptors().insert(&impl_->fd);
}

bool TextReader::IsOpen() const { return impl_->fd >= 0; }

bool TextReader::AtEnd() {
  if (!IsOpen()) return true;
  if (impl_->pos < impl_->buf.size()) return false;
  return !impl_->Fill();
}

std::string TextReader::ReadLine() {
  // Tested before AtEnd, which is also true for a closed reader and would raise the wrong error.
  if (!IsOpen()) RaiseError(kBadFileNumber);
  if (AtEnd()) RaiseErrorBecause(kInputPastEnd, impl_->path + " ends before a line the door needs");
  Impl& s = *impl_;
  for (;;) {
    // A line is cut only once its LF is in the buffer, so a CR LF split between chunks works:
    // "AB\r" then "\nCD" gives "AB", and then "CD" at the end of the file.
    size_t lf = s.buf.find('\n', s.pos);
    if (lf != std::string::npos) {
      size_t end = lf;
      if (end > s.pos && s.buf[end - 1] == '\r') --end;
      std::string line = s.buf.substr(s.pos, end - s.pos);
      s.pos = lf + 1;
      return line;
    }
    if (!s.Fill()) {
      // The last line of a file that does not end with a line end.
      std::string line = s.buf.substr(s.pos);
      s.pos = s.buf.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  }
}

void TextReader::Close() {
  CloseTracked(impl_->fd);
  impl_->buf.clear();
  impl_->pos = 0;
}

struct TextAppender::Impl {
  int fd = -1;
};

TextAppender::TextAppender() : impl_(std::make_unique<Impl>()) {}
TextAppender::~TextAppender() { Close(); }

void TextAppender::Open(std::string_view path) {
  Close();
  OpenForWriting(path, O_WRONLY | O_APPEND | O_CREAT, impl_->fd);
}

bool TextAppender::IsOpen() const { return impl_->fd >= 0; }

void TextAppender::WriteLine(std::string_view text) {
  if (impl_->fd < 0) RaiseError(kBadFileNumber);
  int err = TryWriteLine(text);
  if (err != 0) RaiseError(ErrorFromErrno(err));
}

int TextAppender::TryWriteLine(std::string_view text) {
  if (impl_->fd < 0) return EBADF;
  std::string line(text);
  line += "\r\n";
  return WriteAll(impl_->fd, line);
}

void TextAppender::Close() { CloseTracked(impl_->fd); }

std::vector<std::string> ReadTextLines(std::string_view path, int max_lines) {
  TextReader reader;
  reader.Open(path);
  std::vector<std::string> lines;
  // A negative limit reads to the end; 0 gives no lines, though the file must still open.
  while ((max_lines < 0 || static_cast<int>(lines.size()) < max_lines) && !reader.AtEnd())
    lines.push_back(reader.ReadLine());
  reader.Close();
  return lines;
}

std::string ReadBinaryFile(std::string_view path) {
  std::string resolved;
  int fd = OpenForReading(path, resolved);
  std::string data = ReadAll(fd, resolved);
  close(fd);
  return data;
}

}  // namespace kestrel
