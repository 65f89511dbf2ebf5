#include "platform/system/remembered.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/system/errors.h"
#include "platform/system/file_calls.h"
#include "platform/system/paths.h"

namespace kestrel {

using namespace file_parts;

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

namespace file_parts {

const std::string& RememberedBytes(std::string_view path, std::string& on_disk) {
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
  on_disk = r.resolved.empty() ? std::string(path) : r.resolved;
  return r.bytes;
}

}  // namespace file_parts

void ForgetRememberedFiles() { Remembered() = RememberedFile{}; }

}  // namespace kestrel
