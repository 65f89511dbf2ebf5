#include "platform/system/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/system/errors.h"
#include "platform/system/file_calls.h"

namespace kestrel {

using namespace file_parts;

namespace {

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

std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end > i) parts.emplace_back(path.substr(i, end - i));
    i = end;
  }
  return parts;
}

// The spelling the configuration gave its path, before anything upper-cased it.
std::string& PreferredSpelling() {
  static std::string spelling;
  return spelling;
}

bool Absolute(std::string_view path) { return !path.empty() && IsSeparator(path[0]); }

// Per component of `path`, the configuration's spelling of it where the
// preferred path has the same name in that place (a drop file's directory is
// still the configuration's when the Parts derive another file in it), else "".
std::vector<std::string> PreferredComponents(std::string_view path) {
  const std::string& spelling = PreferredSpelling();
  if (spelling.empty() || Absolute(spelling) != Absolute(path)) return {};
  std::vector<std::string> asked = Components(path);
  std::vector<std::string> given = Components(spelling);
  std::vector<std::string> preferred(asked.size());
  for (size_t i = 0; i < given.size() && i < asked.size(); ++i)
    if (SameIgnoringCase(given[i], asked[i])) preferred[i] = given[i];
  return preferred;
}

timespec ModifiedAt(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {0, 0};
  return st.st_mtim;
}

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The entry of `dir` that `name` means without regard to case. Where several
// names differ only in case (an old DOOR.SYS beside the host's fresh door.sys),
// the one spelled as `preferred` is taken, else the most recently modified, and
// at equal times the first in sorted order, so directory order never decides.
std::string FindIgnoringCase(const std::string& dir, std::string_view name, std::string_view preferred) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  std::vector<std::string> matches;
  while (dirent* e = readdir(d))
    if (SameIgnoringCase(e->d_name, name)) matches.emplace_back(e->d_name);
  closedir(d);
  if (matches.size() < 2) return matches.empty() ? "" : matches[0];
  std::sort(matches.begin(), matches.end());
  for (const std::string& m : matches)
    if (!preferred.empty() && m == preferred) return m;
  std::string best = matches[0];
  timespec best_time = ModifiedAt(Join(dir, best));
  for (const std::string& m : matches) {
    timespec t = ModifiedAt(Join(dir, m));
    if (Later(t, best_time)) {
      best = m;
      best_time = t;
    }
  }
  return best;
}

}  // namespace

namespace file_parts {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

[[noreturn]] void RaiseOpenError(const std::string& resolved, int err) {
  const std::string cause = "cannot open " + resolved + ": " + std::strerror(err);
  NoteErrorPath(resolved);
  if (err == ENOENT && !IsDirectory(ParentOf(resolved))) RaiseErrorBecause(kPathNotFound, cause);
  RaiseErrorBecause(ErrorFromErrno(err), cause);
}

int OpenForReading(std::string_view path, std::string& resolved) {
  if (!UsableName(path)) RaiseError(kBadFileName);
  resolved = ResolvePath(path);
  // Non-blocking so that a FIFO cannot stall the door at the open.
  int fd = Retried([&] { return open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) RaiseOpenError(resolved, errno);
  struct stat st;
  if (Retried([&] { return fstat(fd, &st); }) != 0) {
    const int err = errno;
    close(fd);
    RaiseErrorBecause(ErrorFromErrno(err), "cannot look at " + resolved + ": " + std::strerror(err));
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    RaiseErrorBecause(kPathFileAccessError, "cannot read " + resolved + ": it is a directory");
  }
  // A regular file's reads never wait, so only a FIFO or a device needs the flag off.
  if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

void OpenForWriting(std::string_view path, int flags, int& slot) {
  if (!UsableName(path)) RaiseError(kBadFileName);
  IgnoreFileSizeSignal();
  std::string resolved = ResolvePath(path);
  if (IsDirectory(resolved))
    RaiseErrorBecause(kPathFileAccessError, "cannot write " + resolved + ": it is a directory");
  int fd = Retried([&] { return open(resolved.c_str(), flags | O_CLOEXEC, 0666); });
  if (fd < 0) RaiseOpenError(resolved, errno);
  slot = fd;
  OpenDescriptors().insert(&slot);
}

}  // namespace file_parts

void PreferSpelling(std::string_view path) { PreferredSpelling() = path; }

std::string ResolvePath(std::string_view path) {
  const std::vector<std::string> preferred = PreferredComponents(path);
  size_t component = 0;
  std::string resolved;
  size_t i = 0;
  if (!path.empty() && IsSeparator(path[0])) {
    resolved.push_back('/');
    while (i < path.size() && IsSeparator(path[i])) ++i;
  }
  bool searching = true;  // below a component that is missing nothing can be found
  while (i < path.size()) {
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view name = path.substr(i, end - i);
    std::string_view wanted;
    if (component < preferred.size()) wanted = preferred[component];
    ++component;
    // What is not on disk keeps the configuration's spelling, not the
    // upper-cased one: it is the name a diagnostic shows and a new file gets.
    const std::string_view as_named = wanted.empty() ? name : wanted;
    std::string spelled = Join(resolved, searching ? name : as_named);
    // "." and ".." are no names to match; every other component may have twins.
    if (searching && name != "." && name != "..") {
      std::string found = FindIgnoringCase(resolved, name, wanted);
      if (!found.empty()) {
        spelled = Join(resolved, found);
      } else if (!Exists(spelled)) {
        searching = false;
        spelled = Join(resolved, as_named);
      }
    }
    resolved = spelled;
    i = end;
    while (i < path.size() && IsSeparator(path[i])) ++i;
    if (i == path.size() && end < path.size()) resolved += "/";
  }
  return resolved;
}

std::string WhyNotReadable(std::string_view path) {
  if (!UsableName(path)) return "an empty file name";
  std::string resolved = ResolvePath(path);
  int fd = Retried([&] { return open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return resolved + ": " + std::strerror(errno);
  struct stat st;
  std::string why;
  if (fstat(fd, &st) != 0)
    why = resolved + ": cannot look at it: " + std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = resolved + ": a directory";
  close(fd);
  return why;
}

bool CanOpenForReading(std::string_view path) { return WhyNotReadable(path).empty(); }

bool PathExists(std::string_view path) {
  if (!UsableName(path)) return false;
  const std::string resolved = ResolvePath(path);
  struct stat st;
  if (lstat(resolved.c_str(), &st) == 0) return true;
  // A disk error never reads as an absent file (written back as a new, blank one).
  if (!Missing(errno)) RaiseErrorBecause(ErrorFromErrno(errno), "cannot look at " + resolved + ": " + std::strerror(errno));
  return false;
}

}  // namespace kestrel
