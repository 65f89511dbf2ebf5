#include "platform/system/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

#include "platform/system/errors.h"

namespace kestrel {
namespace {

// Every reader and appender that holds a descriptor, so CloseAllFiles can reach them.
std::set<int*>& OpenDescriptors() {
  // Never destroyed: a reader or appender of static storage may still close
  // itself after it, when the program leaves through exit().
  static auto* open = new std::set<int*>;
  return *open;
}

void CloseTracked(int& slot) {
  if (slot < 0) return;
  OpenDescriptors().erase(&slot);
  close(slot);
  slot = -1;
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

std::string Join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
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
  NoteErrorPath(resolved);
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
  if (fstat(fd, &st) != 0) {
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

std::string ReadAll(int fd, const std::string& resolved) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      RaiseErrorBecause(ErrorFromErrno(err), "cannot read " + resolved + ": " + std::strerror(err));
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

void SyncDirectory(const std::string& dir) {
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

// Writes `bytes` at `offset` of an open file, every byte or the errno of the failure.
int WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// One file of a replacement, made ready before any old file is touched: either a
// flushed new file beside the old one, or the old file itself held open to be
// rewritten in place. In place is the way where the directory lets the door
// make no file (a node directory the host owns), and wherever a new file could
// not keep exactly who may read the old one (its owner, group and mode unknown
// or not settable): the inode keeps them.
struct StagedFile {
  std::string target, temp, dir;
  int fd = -1;  // the old file, when it is rewritten in place
  std::string bytes;
  // Until the whole set is written: the old file as a second name (a renamed
  // file), or its old bytes (one rewritten in place), to put back on a failure.
  std::string backup;
  std::string old_bytes;
  bool committed = false;
};

void Discard(StagedFile& f) {
  if (!f.temp.empty()) unlink(f.temp.c_str());
  if (f.fd >= 0) close(f.fd);
  f.temp.clear();
  f.fd = -1;
}

void DiscardAll(std::vector<StagedFile>& files) {
  for (StagedFile& f : files) Discard(f);
}

bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

// The door's own temporary names for `base`: "." + base + "." + six characters.
bool IsTemporaryOf(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 8 || name[0] != '.' || name.substr(1, base.size()) != base ||
      name[base.size() + 1] != '.')
    return false;
  for (char c : name.substr(base.size() + 2))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// What a door killed between its temporary file and the rename left beside
// `base`: only the door's own name pattern, owned by the door's user, and older
// than a minute, so another door's write in progress is never touched.
void SweepLeftovers(const std::string& dir, const std::string& base) {
  constexpr time_t kLeftoverAge = 60;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(d)) {
    if (!IsTemporaryOf(e->d_name, base)) continue;
    const std::string path = Join(dir, e->d_name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        now - st.st_mtime < kLeftoverAge)
      continue;
    unlink(path.c_str());
  }
  closedir(d);
}

int ReadWhole(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// The old file opened to be rewritten in place, its bytes kept to put back.
int StageInPlace(std::string_view bytes, StagedFile& f) {
  f.fd = open(f.target.c_str(), O_RDWR | O_CLOEXEC);
  if (f.fd < 0) return errno;
  int err = ReadWhole(f.fd, f.old_bytes);
  if (err != 0) {
    Discard(f);
    return err;
  }
  f.bytes = bytes;
  return 0;
}

// Makes `path` ready to take `bytes`; on failure the errno, with nothing left behind.
int Stage(std::string_view path, std::string_view bytes, StagedFile& f) {
  f.target = ReplacementTarget(path);
  f.dir = ParentOf(f.target);
  struct stat old;
  const bool existed = stat(f.target.c_str(), &old) == 0;
  // A disk error is no missing file: what it says of the file is not known.
  if (!existed && !Missing(errno)) return StageInPlace(bytes, f);
  // A file the door may not write stays as it is, as an open for output would.
  if (existed && access(f.target.c_str(), W_OK) != 0) return errno;

  std::string base = f.target.substr(f.target.find_last_of('/') + 1);
  SweepLeftovers(f.dir, base);
  std::string temp = Join(f.dir, "." + base + ".XXXXXX");
  // Made 0600: the new content is the caller's until it has the old file's mode.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (!existed || (err != EACCES && err != EPERM)) return err;
    return StageInPlace(bytes, f);
  }
  f.temp = temp;
  int err = WriteAll(fd, bytes);
  bool keeps_readers = true;
  if (err == 0 && existed && fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Refused: fine only where the new file is the old one's already.
    struct stat now;
    keeps_readers = fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
  }
  if (err == 0 && keeps_readers && fchmod(fd, existed ? (old.st_mode & 07777) : DefaultMode()) != 0) {
    if (!existed) err = errno;
    keeps_readers = false;
  }
  if (err == 0 && keeps_readers && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0 || !keeps_readers) Discard(f);
  if (err == 0 && !keeps_readers) return StageInPlace(bytes, f);
  return err;
}

// A second name for the old file, in the door's own pattern, so a failure
// later in the set can put it back with one rename.
void KeepOldFile(StagedFile& f) {
  std::string base = f.target.substr(f.target.find_last_of('/') + 1);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = Join(f.dir, "." + base + ".XXXXXX");
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) break;
    close(fd);
    unlink(name.c_str());
    if (link(f.target.c_str(), name.c_str()) == 0) {
      f.backup = name;
      return;
    }
    if (errno != EEXIST) break;
  }
  // No second name (no such thing on this disk, say): the old bytes instead.
  int fd = open(f.target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (ReadWhole(fd, f.old_bytes) != 0) f.old_bytes.clear();
    close(fd);
  }
}

// Puts a staged file in place; the errno of a failure, with the old file as it was.
int Commit(StagedFile& f, bool keep_old) {
  if (f.fd < 0) {
    if (keep_old) KeepOldFile(f);
    if (rename(f.temp.c_str(), f.target.c_str()) != 0) {
      int err = errno;
      if (!f.backup.empty()) unlink(f.backup.c_str());
      f.backup.clear();
      return err;
    }
    f.temp.clear();
    f.committed = true;
    SyncDirectory(f.dir);  // the rename itself reaches the disk with the directory
    return 0;
  }
  // In place: the new bytes over the old, then the old tail cut off; the old
  // bytes go back when that fails part way.
  int err = WriteAllAt(f.fd, f.bytes, 0);
  if (err == 0 && ftruncate(f.fd, static_cast<off_t>(f.bytes.size())) != 0) err = errno;
  if (err == 0 && fsync(f.fd) != 0) err = errno;
  if (err != 0) {
    if (WriteAllAt(f.fd, f.old_bytes, 0) == 0 && ftruncate(f.fd, static_cast<off_t>(f.old_bytes.size())) == 0)
      fsync(f.fd);
  } else {
    f.committed = true;
  }
  return err;
}

// Puts back the old file of a committed replacement.
void PutBack(StagedFile& f) {
  if (!f.committed) return;
  if (f.fd >= 0) {
    if (WriteAllAt(f.fd, f.old_bytes, 0) == 0 && ftruncate(f.fd, static_cast<off_t>(f.old_bytes.size())) == 0)
      fsync(f.fd);
  } else if (!f.backup.empty()) {
    if (rename(f.backup.c_str(), f.target.c_str()) == 0) f.backup.clear();
    SyncDirectory(f.dir);
  } else {
    // Only the old bytes were kept: they go back as a replacement of their own.
    StagedFile back;
    if (Stage(f.target, f.old_bytes, back) == 0 && Commit(back, false) == 0) {
      if (back.fd >= 0) close(back.fd);
    } else {
      Discard(back);
    }
  }
  f.committed = false;
}

// The set is whole: the old files' second names go, the in-place ones close.
void Finish(std::vector<StagedFile>& files) {
  for (StagedFile& f : files) {
    if (!f.backup.empty()) unlink(f.backup.c_str());
    f.backup.clear();
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
  }
}

[[noreturn]] void GiveUp(std::vector<StagedFile>& staged, int err) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) PutBack(*it);
  Finish(staged);
  DiscardAll(staged);
  RaiseError(ErrorFromErrno(err));
}

// Replaces every file of `files` (path, bytes), then writes `last` (may be
// null): all files are made ready first, so a full disk or a file the door may
// not write leaves every old file as it was; each old file is kept until the
// whole set is written, and a failed step puts every one back.
void ReplaceAll(const std::vector<std::pair<std::string, std::string>>& files, const RecordStep* last) {
  IgnoreFileSizeSignal();
  std::vector<StagedFile> staged(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].first;
    if (!UsableName(path)) {
      DiscardAll(staged);
      RaiseError(kBadFileName);
    }
    std::string target = ReplacementTarget(path);
    struct stat st;
    int problem = !IsDirectory(ParentOf(target))                          ? kPathNotFound
                  : (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? kPathFileAccessError
                                                                            : 0;
    int err = problem == 0 ? Stage(path, files[i].second, staged[i]) : 0;
    if (problem != 0 || err != 0) {
      DiscardAll(staged);
      RaiseError(problem != 0 ? problem : ErrorFromErrno(err));
    }
  }
  const bool keep_old = staged.size() > 1 || last != nullptr;
  for (StagedFile& f : staged) {
    int err = Commit(f, keep_old);
    if (err != 0) GiveUp(staged, err);
  }
  if (last != nullptr) {
    int err = last->file->TryWrite(last->length, last->number, last->bytes);
    if (err != 0) GiveUp(staged, err);
  }
  Finish(staged);
}

void ReplaceAtomically(std::string_view path, std::string_view bytes) {
  ReplaceAll({{std::string(path), std::string(bytes)}}, nullptr);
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
  int fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

// ---- TextReader ----

namespace {

// The last file OpenRemembered read, and what it was when read.
struct RememberedFile {
  std::string asked;     // the path as the caller named it
  std::string resolved;  // its name on disk
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};
  bool settled = false;  // its status can be trusted to show the next change
  // Found under another case than asked: a name spelled as asked may come
  // beside it and be the one to take, which only the directory's status shows.
  bool twin = false;
  ino_t dir_ino = 0;
  timespec dir_mtime{};
  std::string bytes;
};

RememberedFile& Remembered() {
  static RememberedFile file;
  return file;
}

// A file's times move in steps of the kernel's tick, so a second write of the
// same size soon after the first may leave every time as it was: a file whose
// last change came this close before it was read is read again next time.
constexpr int64_t kSettledNs = 100 * 1000000LL;

bool SettledWhenRead(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t since = (static_cast<int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1000000000LL +
                        (now.tv_nsec - st.st_ctim.tv_nsec);
  return since > kSettledNs;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFile(const RememberedFile& r, const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_dev == r.dev && st.st_ino == r.ino && st.st_size == r.size &&
         SameTime(st.st_mtim, r.mtime) && SameTime(st.st_ctim, r.ctime);
}

std::string_view LastComponent(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The directory holds the same names as when a twin was taken.
bool SameNames(const RememberedFile& r) {
  if (!r.twin) return true;
  struct stat dir;
  return stat(ParentOf(r.resolved).c_str(), &dir) == 0 && dir.st_ino == r.dir_ino &&
         SameTime(dir.st_mtim, r.dir_mtime);
}

}  // namespace

void ForgetRememberedFiles() { Remembered() = RememberedFile{}; }

struct TextReader::Impl {
  int fd = -1;
  bool in_memory = false;  // the bytes are all in `buf`, no file is open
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

void TextReader::OpenRemembered(std::string_view path) {
  Close();
  RememberedFile& r = Remembered();
  struct stat st;
  bool same = r.settled && r.asked == path && stat(r.resolved.c_str(), &st) == 0 && SameFile(r, st) && SameNames(r);
  if (!same) {
    std::string resolved;
    const int fd = OpenForReading(path, resolved);
    if (fstat(fd, &st) != 0) {
      const int err = errno;
      close(fd);
      RaiseErrorBecause(ErrorFromErrno(err), "cannot read " + resolved + ": " + std::strerror(err));
    }
    bool settled = SettledWhenRead(st);  // judged before the read, as the read saw it
    struct stat dir {};
    const bool twin = LastComponent(resolved) != LastComponent(path);
    if (twin) settled = settled && stat(ParentOf(resolved).c_str(), &dir) == 0 && SettledWhenRead(dir);
    std::string bytes = ReadAll(fd, resolved);  // closes the file itself when a read fails
    close(fd);
    r = RememberedFile{};
    // Only a plain file stays what its status says; anything else is read each time.
    if (S_ISREG(st.st_mode)) {
      r.asked = path;
      r.resolved = resolved;
      r.dev = st.st_dev;
      r.ino = st.st_ino;
      r.size = st.st_size;
      r.mtime = st.st_mtim;
      r.ctime = st.st_ctim;
      r.settled = settled;
      r.twin = twin;
      r.dir_ino = dir.st_ino;
      r.dir_mtime = dir.st_mtim;
    }
    r.bytes = std::move(bytes);
  }
  impl_->path = r.resolved.empty() ? std::string(path) : r.resolved;
  impl_->buf = r.bytes;
  impl_->pos = 0;
  impl_->eof = true;
  impl_->in_memory = true;
}

bool TextReader::IsOpen() const { return impl_->fd >= 0 || impl_->in_memory; }

bool TextReader::AtEnd() {
  if (!IsOpen()) return true;
  if (impl_->pos < impl_->buf.size()) return false;
  return !impl_->Fill();
}

std::string TextReader::ReadLine() {
  if (!IsOpen()) RaiseError(kBadFileNumber);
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
  CloseTracked(impl_->fd);
  impl_->in_memory = false;
  impl_->buf.clear();
  impl_->pos = 0;
}

// ---- Files kept open for writing ----

namespace {

// Opens `path` for writing with `flags` into `slot`, where CloseAllFiles finds it.
void OpenForWriting(std::string_view path, int flags, int& slot) {
  if (!UsableName(path)) RaiseError(kBadFileName);
  IgnoreFileSizeSignal();
  std::string resolved = ResolvePath(path);
  if (IsDirectory(resolved))
    RaiseErrorBecause(kPathFileAccessError, "cannot write " + resolved + ": it is a directory");
  int fd = open(resolved.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) RaiseOpenError(resolved, errno);
  slot = fd;
  OpenDescriptors().insert(&slot);
}

}  // namespace

// ---- TextAppender ----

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
  std::string data = ReadAll(fd, resolved);
  close(fd);
  return data;
}

void ReplaceBinaryFile(std::string_view path, std::string_view bytes) {
  ReplaceAtomically(path, bytes);
}

void ReplaceBinaryFiles(const std::vector<std::pair<std::string, std::string>>& files, const RecordStep* last) {
  ReplaceAll(files, last);
}

bool PathExists(std::string_view path) {
  if (!UsableName(path)) return false;
  const std::string resolved = ResolvePath(path);
  struct stat st;
  if (lstat(resolved.c_str(), &st) == 0) return true;
  // A disk error never reads as an absent file (written back as a new, blank one).
  if (!Missing(errno)) RaiseErrorBecause(ErrorFromErrno(errno), "cannot look at " + resolved + ": " + std::strerror(errno));
  return false;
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
      RaiseErrorBecause(ErrorFromErrno(err), "cannot read " + resolved + ": " + std::strerror(err));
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
  int err = WriteAllAt(fd, record, offset);
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) RaiseError(ErrorFromErrno(err));
}

// ---- RecordUpdate ----

struct RecordUpdate::Impl {
  int fd = -1;
};

RecordUpdate::RecordUpdate() : impl_(std::make_unique<Impl>()) {}
RecordUpdate::~RecordUpdate() { Close(); }

void RecordUpdate::Open(std::string_view path) {
  Close();
  // Read too: the old record is kept to put back when the write fails.
  OpenForWriting(path, O_RDWR, impl_->fd);
}

bool RecordUpdate::Write(int record_length, int64_t record_number, std::string_view bytes) {
  bool written = false;
  int err = TryWrite(record_length, record_number, bytes, &written);
  if (err != 0) RaiseError(ErrorFromErrno(err));
  return written;
}

int RecordUpdate::TryWrite(int record_length, int64_t record_number, std::string_view bytes, bool* written) {
  if (written) *written = false;
  if (impl_->fd < 0) RaiseError(kBadFileNumber);
  if (record_number < 1) RaiseError(kBadRecordNumber);
  if (record_length < 1) RaiseError(kIllegalFunctionCall);
  if (bytes.size() > static_cast<size_t>(record_length)) RaiseError(50);
  off_t offset = static_cast<off_t>((record_number - 1) * record_length);
  struct stat st;
  if (fstat(impl_->fd, &st) != 0) return errno;
  // A record the file does not hold whole is not the caller's to complete.
  if (st.st_size < offset + record_length) return 0;
  std::string old(static_cast<size_t>(record_length), '\0');
  ssize_t got = pread(impl_->fd, old.data(), old.size(), offset);
  if (got != static_cast<ssize_t>(old.size())) return got < 0 ? errno : EIO;
  std::string record(bytes);
  record.resize(static_cast<size_t>(record_length), '\0');
  int err = WriteAllAt(impl_->fd, record, offset);
  if (err == 0 && fsync(impl_->fd) != 0) err = errno;
  // Half a record is no record: the old one goes back.
  if (err != 0 && WriteAllAt(impl_->fd, old, offset) == 0) fsync(impl_->fd);
  if (err == 0 && written) *written = true;
  return err;
}

void RecordUpdate::Close() { CloseTracked(impl_->fd); }

void CloseAllFiles() {
  auto& open = OpenDescriptors();
  for (int* fd : open) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  open.clear();
}

}  // namespace kestrel
