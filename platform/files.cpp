#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/errors.h"

namespace kestrel {
namespace {

// Every reader and appender that holds a descriptor, so CloseAllFiles can reach them.
std::set<int*>& OpenDescriptors() {
  static std::set<int*> open;
  return open;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` that matches `name` without regard to case; the first in
// sorted order when several do, so the choice never depends on directory order.
std::string FindIgnoringCase(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (SameIgnoringCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  closedir(d);
  return best;
}

std::string Join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool UsableName(std::string_view path) {
  return !path.empty() && path.find('\0') == std::string_view::npos;
}

// The error for a failed open of `resolved`: a missing file is told apart from a
// missing directory on the way to it.
[[noreturn]] void RaiseOpenError(const std::string& resolved, int err) {
  const std::string cause = "cannot open " + resolved + ": " + std::strerror(err);
  if (err == ENOENT && !IsDirectory(ParentOf(resolved))) RaiseErrorBecause(kPathNotFound, cause);
  RaiseErrorBecause(ErrorFromErrno(err), cause);
}

// A file-size limit would otherwise kill the process mid-write; with the signal
// ignored the write fails with EFBIG and is reported as a full disk.
void IgnoreFileSizeSignal() {
  static bool done = false;
  if (done) return;
  std::signal(SIGXFSZ, SIG_IGN);
  done = true;
}

// Opens a file for reading; directories are not files.
int OpenForReading(std::string_view path, std::string& resolved) {
  if (!UsableName(path)) RaiseError(kBadFileName);
  resolved = ResolvePath(path);
  // Non-blocking so that a FIFO cannot stall the door at the open.
  int fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) RaiseOpenError(resolved, errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    RaiseErrorBecause(kPathFileAccessError, "cannot read " + resolved + ": it is a directory");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Writes every byte or reports the errno of the failure.
int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::string ReadAll(int fd) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      RaiseError(ErrorFromErrno(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

mode_t DefaultMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The file a replacement lands on: the existing file whatever its case, and,
// where that is a symbolic link, the file it points to, so the link stays.
std::string ReplacementTarget(std::string_view path) {
  std::string resolved = ResolvePath(path);
  struct stat st;
  if (lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(resolved.c_str(), nullptr)) {
      resolved = real;
      std::free(real);
    }
  }
  return resolved;
}

// Writes `bytes` into a new file beside `path`, flushes it and renames it over
// the old one; on any failure the temporary file goes and the old one stays.
void ReplaceAtomically(std::string_view path, std::string_view bytes) {
  if (!UsableName(path)) RaiseError(kBadFileName);
  IgnoreFileSizeSignal();
  std::string target = ReplacementTarget(path);
  std::string dir = ParentOf(target);
  if (!IsDirectory(dir)) RaiseError(kPathNotFound);

  struct stat old;
  bool existed = stat(target.c_str(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode)) RaiseError(kPathFileAccessError);
  // A file the door may not write stays as it is, as an open for output would.
  if (existed && access(target.c_str(), W_OK) != 0) RaiseError(ErrorFromErrno(errno));

  std::string base = target.substr(target.find_last_of('/') + 1);
  std::string temp = Join(dir, "." + base + ".XXXXXX");
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) RaiseError(ErrorFromErrno(errno));

  int err = WriteAll(fd, bytes);
  if (err == 0) {
    if (existed) {
      // Keep the owner where the door may; a failure here is no reason to stop.
      [[maybe_unused]] int ignored = fchown(fd, old.st_uid, old.st_gid);
    }
    if (fchmod(fd, existed ? (old.st_mode & 07777) : DefaultMode()) != 0) err = errno;
  }
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    RaiseError(ErrorFromErrno(err));
  }
  // The rename itself reaches the disk with the directory.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

std::string WithLineEnds(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) {
    bytes += line;
    bytes += "\r\n";
  }
  return bytes;
}

}  // namespace

std::string ResolvePath(std::string_view path) {
  std::string resolved;
  size_t i = 0;
  if (!path.empty() && IsSeparator(path[0])) {
    resolved = "/";
    while (i < path.size() && IsSeparator(path[i])) ++i;
  }
  bool searching = true;  // below a component that is missing nothing can be found
  while (i < path.size()) {
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view name = path.substr(i, end - i);
    std::string spelled = Join(resolved, name);
    if (searching && !Exists(spelled)) {
      std::string found = FindIgnoringCase(resolved, name);
      if (!found.empty()) {
        spelled = Join(resolved, found);
      } else {
        searching = false;
      }
    }
    resolved = spelled;
    i = end;
    while (i < path.size() && IsSeparator(path[i])) ++i;
    if (i == path.size() && end < path.size()) resolved += "/";
  }
  return resolved;
}

bool CanOpenForReading(std::string_view path) {
  if (!UsableName(path)) return false;
  std::string resolved = ResolvePath(path);
  int fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return ok;
}

std::string WhyNotReadable(std::string_view path) {
  if (!UsableName(path)) return "an empty file name";
  std::string resolved = ResolvePath(path);
  int fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return resolved + ": " + std::strerror(errno);
  close(fd);
  return resolved + ": " + (IsDirectory(resolved) ? "a directory" : "readable");
}

// ---- TextReader ----

struct TextReader::Impl {
  int fd = -1;
  std::string path;  // as opened, for the sysop's diagnostics
  std::string buf;
  size_t pos = 0;
  bool eof = false;

  // Tops up the buffer; false when the file has nothing more.
  bool Fill() {
    if (eof) return false;
    if (pos > 0) {
      buf.erase(0, pos);
      pos = 0;
    }
    char chunk[8192];
    for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseError(ErrorFromErrno(errno));
      }
      if (n == 0) {
        eof = true;
        return false;
      }
      buf.append(chunk, static_cast<size_t>(n));
      return true;
    }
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
  OpenDescriptors().insert(&impl_->fd);
}

bool TextReader::IsOpen() const { return impl_->fd >= 0; }

bool TextReader::AtEnd() {
  if (impl_->fd < 0) return true;
  if (impl_->pos < impl_->buf.size()) return false;
  return !impl_->Fill();
}

std::string TextReader::ReadLine() {
  if (impl_->fd < 0) RaiseError(kBadFileNumber);
  if (AtEnd()) RaiseErrorBecause(kInputPastEnd, impl_->path + " ends before a line the door needs");
  Impl& s = *impl_;
  for (;;) {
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
  if (impl_->fd >= 0) {
    OpenDescriptors().erase(&impl_->fd);
    close(impl_->fd);
    impl_->fd = -1;
  }
  impl_->buf.clear();
  impl_->pos = 0;
}

// ---- TextAppender ----

struct TextAppender::Impl {
  int fd = -1;
};

TextAppender::TextAppender() : impl_(std::make_unique<Impl>()) {}
TextAppender::~TextAppender() { Close(); }

void TextAppender::Open(std::string_view path) {
  Close();
  if (!UsableName(path)) RaiseError(kBadFileName);
  IgnoreFileSizeSignal();
  std::string resolved = ResolvePath(path);
  if (IsDirectory(resolved))
    RaiseErrorBecause(kPathFileAccessError, "cannot write " + resolved + ": it is a directory");
  int fd = open(resolved.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) RaiseOpenError(resolved, errno);
  impl_->fd = fd;
  OpenDescriptors().insert(&impl_->fd);
}

bool TextAppender::IsOpen() const { return impl_->fd >= 0; }

void TextAppender::WriteLine(std::string_view text) {
  if (impl_->fd < 0) RaiseError(kBadFileNumber);
  std::string line(text);
  line += "\r\n";
  int err = WriteAll(impl_->fd, line);
  if (err != 0) RaiseError(ErrorFromErrno(err));
}

void TextAppender::Close() {
  if (impl_->fd >= 0) {
    OpenDescriptors().erase(&impl_->fd);
    close(impl_->fd);
    impl_->fd = -1;
  }
}

// ---- Whole files ----

std::vector<std::string> ReadTextLines(std::string_view path, int max_lines) {
  TextReader reader;
  reader.Open(path);
  std::vector<std::string> lines;
  while ((max_lines < 0 || static_cast<int>(lines.size()) < max_lines) && !reader.AtEnd())
    lines.push_back(reader.ReadLine());
  reader.Close();
  return lines;
}

void ReplaceTextFile(std::string_view path, const std::vector<std::string>& lines) {
  ReplaceAtomically(path, WithLineEnds(lines));
}

std::string ReadBinaryFile(std::string_view path) {
  std::string resolved;
  int fd = OpenForReading(path, resolved);
  std::string data = ReadAll(fd);
  close(fd);
  return data;
}

void ReplaceBinaryFile(std::string_view path, std::string_view bytes) {
  ReplaceAtomically(path, bytes);
}

// ---- Records ----

std::string ReadRecord(std::string_view path, int record_length, int64_t record_number) {
  if (record_number < 1) RaiseError(kBadRecordNumber);
  if (record_length < 1) RaiseError(kIllegalFunctionCall);
  std::string resolved;
  int fd = OpenForReading(path, resolved);
  std::string record(static_cast<size_t>(record_length), '\0');
  off_t offset = static_cast<off_t>((record_number - 1) * record_length);
  size_t got = 0;
  while (got < record.size()) {
    ssize_t n = pread(fd, record.data() + got, record.size() - got,
                      offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      RaiseError(ErrorFromErrno(err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  record.resize(got);
  return record;
}

void WriteRecord(std::string_view path, int record_length, int64_t record_number,
                 std::string_view bytes) {
  if (record_number < 1) RaiseError(kBadRecordNumber);
  if (record_length < 1) RaiseError(kIllegalFunctionCall);
  // A record wider than its length would spill into the next one.
  if (bytes.size() > static_cast<size_t>(record_length)) RaiseError(50);
  if (!UsableName(path)) RaiseError(kBadFileName);
  IgnoreFileSizeSignal();
  std::string resolved = ResolvePath(path);
  if (IsDirectory(resolved)) RaiseError(kPathFileAccessError);
  int fd = open(resolved.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) RaiseOpenError(resolved, errno);
  std::string record(bytes);
  record.resize(static_cast<size_t>(record_length), '\0');
  off_t offset = static_cast<off_t>((record_number - 1) * record_length);
  size_t done = 0;
  int err = 0;
  while (done < record.size()) {
    ssize_t n = pwrite(fd, record.data() + done, record.size() - done,
                       offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) RaiseError(ErrorFromErrno(err));
}

void CloseAllFiles() {
  auto& open = OpenDescriptors();
  for (int* fd : open) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  open.clear();
}

}  // namespace kestrel
