#include "platform/system/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/system/diagnostics.h"
#include "platform/system/errors.h"
#include "platform/system/file_calls.h"
#include "platform/system/paths.h"
#include "platform/system/records.h"

namespace kestrel {

using namespace file_parts;

namespace {

mode_t DefaultMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Removes a file of the door's own; a failure is noted for the sysop (the file
// stays behind), a file already gone is none.
void RemoveOwn(const std::string& path, const char* what) {
  if (Retried([&] { return unlink(path.c_str()); }) == 0 || errno == ENOENT) return;
  const int err = errno;
  Trouble().cleanups.push_back("cannot remove " + std::string(what) + " " + path + ": " + std::strerror(err));
  if (Trouble().cleanup_err == 0) Trouble().cleanup_err = err;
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
  int dfd = Retried([&] { return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dfd >= 0) {
    Retried([&] { return fsync(dfd); });
    CloseFile(dfd);
  }
}

// The bytes of an open file rewritten from the start, the rest cut off, flushed.
int RewriteWhole(int fd, std::string_view bytes, const std::string& path) {
  if (int err = WriteAllAt(fd, bytes, 0); err != 0) return Failed("writing", path, err);
  if (Retried([&] { return ftruncate(fd, static_cast<off_t>(bytes.size())); }) != 0)
    return Failed("cutting the old end off", path, errno);
  if (Retried([&] { return fsync(fd); }) != 0) return Failed("flushing", path, errno);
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
  ino_t old_ino = 0, new_ino = 0;  // for the next start to tell which is there
  bool committed = false;
};

void Discard(StagedFile& f) {
  if (!f.temp.empty()) RemoveOwn(f.temp, "the unused new copy");
  if (f.fd >= 0) CloseFile(f.fd);
  f.temp.clear();
  f.fd = -1;
}

void DiscardAll(std::vector<StagedFile>& files) {
  for (StagedFile& f : files) Discard(f);
}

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
  DIR* d = nullptr;
  do d = opendir(dir.c_str());
  while (d == nullptr && errno == EINTR);
  if (d == nullptr) return;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(d)) {
    if (!IsTemporaryOf(e->d_name, base)) continue;
    const std::string path = Join(dir, e->d_name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        now - st.st_mtime < kLeftoverAge)
      continue;
    RemoveOwn(path, "a killed door's temporary file");
  }
  closedir(d);
}

int ReadWhole(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = Retried([&] { return pread(fd, buf, sizeof buf, at); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// The old file opened to be rewritten in place, its bytes kept to put back.
int StageInPlace(std::string_view bytes, StagedFile& f) {
  f.fd = Retried([&] { return open(f.target.c_str(), O_RDWR | O_CLOEXEC); });
  if (f.fd < 0) return Failed("opening", f.target, errno);
  int err = ReadWhole(f.fd, f.old_bytes);
  if (err != 0) {
    Discard(f);
    return Failed("reading", f.target, err);
  }
  f.bytes = bytes;
  return 0;
}

// A new file in the door's name pattern beside `base` in `dir`: its descriptor, or -1.
int MakeTemporary(const std::string& dir, const std::string& base, std::string& name) {
  for (;;) {
    name = Join(dir, "." + base + ".XXXXXX");
    // Made 0600: the new content is the caller's until it has the old file's mode.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Makes `path` ready to take `bytes`; on failure the errno, with nothing left behind.
int Stage(std::string_view path, std::string_view bytes, StagedFile& f) {
  f.target = ReplacementTarget(path);
  f.dir = ParentOf(f.target);
  struct stat old;
  const bool existed = Retried([&] { return stat(f.target.c_str(), &old); }) == 0;
  // A disk error is no missing file: what it says of the file is not known.
  if (!existed && !Missing(errno)) return StageInPlace(bytes, f);
  // A file the door may not write stays as it is, as an open for output would.
  if (existed && Retried([&] { return access(f.target.c_str(), W_OK); }) != 0)
    return Failed("getting leave to write", f.target, errno);
  if (existed) f.old_ino = old.st_ino;

  std::string base = f.target.substr(f.target.find_last_of('/') + 1);
  SweepLeftovers(f.dir, base);
  std::string temp;
  int fd = MakeTemporary(f.dir, base, temp);
  if (fd < 0) {
    int err = errno;
    if (!existed || (err != EACCES && err != EPERM)) return Failed("making a new copy in", f.dir, err);
    return StageInPlace(bytes, f);
  }
  f.temp = temp;
  int err = WriteAll(fd, bytes);
  if (err != 0) Failed("writing", temp, err);
  bool keeps_readers = true;
  if (err == 0 && existed && Retried([&] { return fchown(fd, old.st_uid, old.st_gid); }) != 0) {
    // Refused: fine only where the new file is the old one's already.
    struct stat now;
    keeps_readers = fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
  }
  if (err == 0 && keeps_readers &&
      Retried([&] { return fchmod(fd, existed ? (old.st_mode & 07777) : DefaultMode()); }) != 0) {
    if (!existed) err = Failed("setting the mode of", temp, errno);
    keeps_readers = false;
  }
  if (err == 0 && keeps_readers && Retried([&] { return fsync(fd); }) != 0) err = Failed("flushing", temp, errno);
  struct stat made;
  if (err == 0 && fstat(fd, &made) == 0) f.new_ino = made.st_ino;
  if (int closed = CloseFile(fd); closed != 0 && err == 0) err = Failed("closing", temp, closed);
  if (err != 0 || !keeps_readers) Discard(f);
  if (err == 0 && !keeps_readers) return StageInPlace(bytes, f);
  return err;
}

// A second name for the old file, in the door's own pattern, so a failure
// later in the set can put it back with one rename.
void KeepOldFile(StagedFile& f) {
  if (f.fd >= 0 || f.old_ino == 0) return;
  std::string base = f.target.substr(f.target.find_last_of('/') + 1);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name;
    int fd = MakeTemporary(f.dir, base, name);
    if (fd < 0) break;
    CloseFile(fd);
    // The name was only held for the link; one that stays is told.
    RemoveOwn(name, "the placeholder");
    if (Retried([&] { return link(f.target.c_str(), name.c_str()); }) == 0) {
      f.backup = name;
      return;
    }
    if (errno != EEXIST) break;
  }
  // No second name (no such thing on this disk, say): the old bytes instead.
  int fd = Retried([&] { return open(f.target.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd >= 0) {
    if (ReadWhole(fd, f.old_bytes) != 0) f.old_bytes.clear();
    CloseFile(fd);
  }
}

// Puts a staged file in place; the errno of a failure, with the old file as it was.
int Commit(StagedFile& f) {
  if (f.fd < 0) {
    if (Retried([&] { return rename(f.temp.c_str(), f.target.c_str()); }) != 0)
      return Failed("renaming " + f.temp + " to", f.target, errno);
    f.temp.clear();
    f.committed = true;
    SyncDirectory(f.dir);  // the rename itself reaches the disk with the directory
    return 0;
  }
  // In place: the new bytes over the old, then the old tail cut off; the old
  // bytes go back when that fails part way.
  int err = RewriteWhole(f.fd, f.bytes, f.target);
  if (err != 0) {
    const std::string step = Trouble().step;
    if (RewriteWhole(f.fd, f.old_bytes, f.target) != 0)
      Trouble().cleanups.push_back("cannot put the old " + f.target + " back: " + Trouble().step);
    Trouble().step = step;
  } else {
    f.committed = true;
  }
  return err;
}

// Puts back the old file of a committed replacement; a failure is told.
void PutBack(StagedFile& f) {
  if (!f.committed) return;
  const std::string step = Trouble().step;
  bool back = false;
  if (f.fd >= 0) {
    back = RewriteWhole(f.fd, f.old_bytes, f.target) == 0;
  } else if (!f.backup.empty()) {
    back = Retried([&] { return rename(f.backup.c_str(), f.target.c_str()); }) == 0;
    if (back) f.backup.clear();
    else Failed("renaming " + f.backup + " to", f.target, errno);
    SyncDirectory(f.dir);
  } else {
    // Only the old bytes were kept: they go back as a replacement of their own.
    StagedFile again;
    back = Stage(f.target, f.old_bytes, again) == 0 && Commit(again) == 0;
    if (again.fd >= 0) CloseFile(again.fd);
    again.fd = -1;
    Discard(again);
  }
  if (!back) Trouble().cleanups.push_back("cannot put the old " + f.target + " back: " + Trouble().step);
  Trouble().step = step;
  f.committed = false;
}

// The set is whole: the old files' second names go, the in-place ones close.
void Finish(std::vector<StagedFile>& files) {
  for (StagedFile& f : files) {
    if (!f.backup.empty()) RemoveOwn(f.backup, "the old copy");
    f.backup.clear();
    if (f.fd >= 0) CloseFile(f.fd);
    f.fd = -1;
  }
}

// ---- The set's journal ----
// Before the first old file of a set is replaced, a journal beside the set's
// last file (or, where no file can be made there, in the current directory)
// names every file, its new copy, its old copy or old bytes, and the user
// record's old and new bytes. It goes once the set is whole, so a door killed
// part way leaves it for the next start to finish the set or put it back.

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2 + 1);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "-" : out;
}

bool Unhex(std::string_view text, std::string& out) {
  out.clear();
  if (text == "-") return true;
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// Where the journal of the set whose last file is `target` may be: beside it,
// then in the current directory under a name of that file's own.
std::vector<std::string> JournalPlaces(const std::string& target) {
  const std::string base = target.substr(target.find_last_of('/') + 1);
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : target) hash = (hash ^ c) * 1099511628211ull;
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
  return {Join(ParentOf(target), "." + base + ".unfinished"), "." + base + "." + tag + ".unfinished"};
}

struct RecordPlan {
  std::string path, old_bytes, new_bytes;
  off_t offset = 0;
};

// Writes the journal whole (a new file renamed into place), or "" where none can be made.
std::string WriteJournal(const std::vector<StagedFile>& files, const RecordPlan* record) {
  std::string text = "kestrel-set 1\n";
  for (const StagedFile& f : files) {
    if (f.fd >= 0)
      text += "P " + Hex(f.target) + " " + Hex(f.old_bytes) + " " + Hex(f.bytes) + "\n";
    else
      text += "R " + Hex(f.target) + " " + Hex(f.temp) + " " + Hex(f.backup) + " " + std::to_string(f.old_ino) +
              " " + std::to_string(f.new_ino) + " " + Hex(f.backup.empty() ? f.old_bytes : "") + "\n";
  }
  if (record != nullptr)
    text += "U " + Hex(record->path) + " " + std::to_string(record->offset) + " " + Hex(record->old_bytes) + " " +
            Hex(record->new_bytes) + "\n";
  text += "end\n";
  for (const std::string& place : JournalPlaces(files.back().target)) {
    const std::string draft = place + ".new";
    int fd = Retried([&] { return open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); });
    if (fd < 0) continue;
    bool ok = WriteAll(fd, text) == 0 && Retried([&] { return fsync(fd); }) == 0;
    ok = CloseFile(fd) == 0 && ok && Retried([&] { return rename(draft.c_str(), place.c_str()); }) == 0;
    if (ok) {
      SyncDirectory(ParentOf(place));
      return place;
    }
    RemoveOwn(draft, "the unfinished journal");
  }
  return "";
}

void RemoveJournal(const std::string& journal) {
  if (journal.empty()) return;
  RemoveOwn(journal, "the journal of the finished set");
  SyncDirectory(ParentOf(journal));
}

std::string ReadFileBytes(const std::string& path, bool& ok) {
  std::string bytes;
  int fd = Retried([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  ok = fd >= 0 && ReadWhole(fd, bytes) == 0;
  if (fd >= 0) CloseFile(fd);
  return bytes;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return Retried([&] { return lstat(path.c_str(), &st); }) == 0 ? st.st_ino : 0;
}

int WriteBytesAt(const std::string& path, std::string_view bytes, off_t offset, bool whole) {
  int fd = Retried([&] { return open(path.c_str(), O_WRONLY | O_CLOEXEC); });
  if (fd < 0) return Failed("opening", path, errno);
  int err = whole ? RewriteWhole(fd, bytes, path) : WriteAllAt(fd, bytes, offset);
  if (!whole && err != 0) Failed("writing", path, err);
  if (!whole && err == 0 && Retried([&] { return fsync(fd); }) != 0) err = Failed("flushing", path, errno);
  CloseFile(fd);
  return err;
}

// One entry of a journal and what the disk holds of it now.
struct JournalEntry {
  char kind = 0;                    // R renamed, P in place, U the user record
  std::string target, temp, backup, old_bytes, new_bytes;
  ino_t old_ino = 0, new_ino = 0;
  off_t offset = 0;
  enum State { kOld, kNew, kOther } state = kOther;
};

bool ParseJournal(const std::string& text, std::vector<JournalEntry>& entries) {
  size_t at = 0;
  bool ended = false, first = true;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    std::vector<std::string> w;
    for (size_t i = at; i < end;) {
      size_t sp = text.find(' ', i);
      if (sp == std::string::npos || sp > end) sp = end;
      w.push_back(text.substr(i, sp - i));
      i = sp + 1;
    }
    at = end + 1;
    if (first) {
      if (w.size() != 2 || w[0] != "kestrel-set" || w[1] != "1") return false;
      first = false;
      continue;
    }
    if (w.size() == 1 && w[0] == "end") {
      ended = true;
      continue;
    }
    JournalEntry e;
    e.kind = w.empty() || w[0].size() != 1 ? 0 : w[0][0];
    bool ok = false;
    if (e.kind == 'R' && w.size() == 7) {
      ok = Unhex(w[1], e.target) && Unhex(w[2], e.temp) && Unhex(w[3], e.backup) && Unhex(w[6], e.old_bytes);
      e.old_ino = std::strtoull(w[4].c_str(), nullptr, 10);
      e.new_ino = std::strtoull(w[5].c_str(), nullptr, 10);
    } else if (e.kind == 'P' && w.size() == 4) {
      ok = Unhex(w[1], e.target) && Unhex(w[2], e.old_bytes) && Unhex(w[3], e.new_bytes);
    } else if (e.kind == 'U' && w.size() == 5) {
      ok = Unhex(w[1], e.target) && Unhex(w[3], e.old_bytes) && Unhex(w[4], e.new_bytes);
      e.offset = std::strtoll(w[2].c_str(), nullptr, 10);
    }
    if (!ok) return false;
    entries.push_back(std::move(e));
  }
  return ended && !entries.empty();
}

// Which of the old and new set each file holds now.
void LookAt(JournalEntry& e) {
  e.state = JournalEntry::kOther;
  if (e.kind == 'R') {
    const ino_t now = InodeOf(e.target);
    if (now != 0 && now == e.new_ino) e.state = JournalEntry::kNew;
    else if (now != 0 && now == e.old_ino) e.state = JournalEntry::kOld;
    else if (now == 0 && e.old_ino == 0) e.state = JournalEntry::kOld;  // made by the set, not yet there
    return;
  }
  bool ok = false;
  std::string bytes = ReadFileBytes(e.target, ok);
  if (!ok) return;
  if (e.kind == 'U') {
    const std::string record = bytes.size() >= static_cast<size_t>(e.offset) + e.new_bytes.size()
                                   ? bytes.substr(static_cast<size_t>(e.offset), e.new_bytes.size())
                                   : std::string();
    if (record == e.new_bytes) e.state = JournalEntry::kNew;
    else if (record == e.old_bytes) e.state = JournalEntry::kOld;
    return;
  }
  // In place, a kill between the write and the cut leaves the new bytes before the old tail.
  if (bytes == e.old_bytes) e.state = JournalEntry::kOld;
  else if (bytes.compare(0, e.new_bytes.size(), e.new_bytes) == 0 && bytes.size() <= std::max(e.old_bytes.size(), e.new_bytes.size()))
    e.state = JournalEntry::kNew;
}

bool CanGoForward(const JournalEntry& e) {
  if (e.state == JournalEntry::kNew || e.kind != 'R') return e.state != JournalEntry::kOther;
  return e.state == JournalEntry::kOld && e.new_ino != 0 && InodeOf(e.temp) == e.new_ino;
}

bool CanGoBack(const JournalEntry& e) {
  if (e.state == JournalEntry::kOld || e.kind != 'R') return e.state != JournalEntry::kOther;
  return (e.old_ino != 0 && InodeOf(e.backup) == e.old_ino) || (e.backup.empty() && e.old_ino != 0);
}

int MoveForward(JournalEntry& e) {
  if (e.kind == 'R') {
    if (e.state == JournalEntry::kNew) return 0;
    if (Retried([&] { return rename(e.temp.c_str(), e.target.c_str()); }) != 0)
      return Failed("renaming " + e.temp + " to", e.target, errno);
    SyncDirectory(ParentOf(e.target));
    return 0;
  }
  return WriteBytesAt(e.target, e.new_bytes, e.offset, e.kind == 'P');
}

int MoveBack(JournalEntry& e) {
  if (e.kind == 'R') {
    if (e.state == JournalEntry::kOld) return 0;
    if (!e.backup.empty()) {
      if (Retried([&] { return rename(e.backup.c_str(), e.target.c_str()); }) != 0)
        return Failed("renaming " + e.backup + " to", e.target, errno);
      SyncDirectory(ParentOf(e.target));
      return 0;
    }
    StagedFile again;
    int err = Stage(e.target, e.old_bytes, again);
    if (err == 0) err = Commit(again);
    if (again.fd >= 0) CloseFile(again.fd);
    again.fd = -1;
    Discard(again);
    return err;
  }
  return WriteBytesAt(e.target, e.old_bytes, e.offset, e.kind == 'P');
}

// A journal says which files to write and with what, so only one the door's
// own user made, and no one else may change, is followed: a file planted by
// another local user, or a link, is left alone and told.
bool JournalIsOurs(const std::string& journal, std::string& text) {
  int fd = Retried([&] { return open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
  if (fd < 0) return false;
  struct stat st;
  bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0 &&
              ReadWhole(fd, text) == 0;
  CloseFile(fd);
  return ours;
}

// Finishes or puts back the set a killed door left in `journal`; "" when there was none.
std::string Recover(const std::string& journal) {
  if (InodeOf(journal) == 0) return "";
  std::string text;
  if (!JournalIsOurs(journal, text)) return "found " + journal + ", not the door's own: left as it is";
  std::vector<JournalEntry> entries;
  if (!ParseJournal(text, entries)) return "found " + journal + " but cannot read it; left as it is";
  std::string names;
  for (JournalEntry& e : entries) {
    LookAt(e);
    names += (names.empty() ? "" : ", ") + e.target;
  }
  bool forward = true, back = true, foreign = false;
  for (const JournalEntry& e : entries) {
    forward = forward && CanGoForward(e);
    back = back && CanGoBack(e);
    foreign = foreign || e.state == JournalEntry::kOther;
  }
  std::string said;
  if (foreign) {
    said = "a write-back cut short left " + names + " part written, and they have been changed since: left as they are";
  } else if (forward || back) {
    int err = 0;
    for (JournalEntry& e : entries)
      if (err == 0) err = forward ? MoveForward(e) : MoveBack(e);
    said = err != 0 ? "a write-back cut short left " + names + " part written; " +
                          (forward ? "finishing" : "putting back") + " it failed: " + Trouble().step + ": " +
                          std::strerror(err)
           : forward ? "a write-back cut short left " + names + " part written; the new set is finished"
                     : "a write-back cut short left " + names + " part written; the old set is put back";
    if (err != 0) return said;  // the journal stays for another try
  } else {
    said = "a write-back cut short left " + names + " part written, and neither set can be made whole: left as they are";
  }
  for (const JournalEntry& e : entries) {
    if (e.kind != 'R') continue;
    if (!e.temp.empty() && InodeOf(e.temp) == e.new_ino) RemoveOwn(e.temp, "the unused new copy");
    if (!e.backup.empty() && InodeOf(e.backup) == e.old_ino) RemoveOwn(e.backup, "the old copy");
  }
  RemoveJournal(journal);
  return said;
}

[[noreturn]] void GiveUp(std::vector<StagedFile>& staged, const std::string& journal, const std::string& target,
                         int err) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) PutBack(*it);
  const bool whole = Trouble().cleanups.empty();
  Finish(staged);
  DiscardAll(staged);
  // With a file not put back, the journal is the next start's way to it.
  if (whole) RemoveJournal(journal);
  RaiseReplacementError(target, err);
}

// Replaces every file of `files` (path, bytes), then writes `last` (may be
// null): all files are made ready first, so a full disk or a file the door may
// not write leaves every old file as it was; each old file is kept until the
// whole set is written, and a failed step puts every one back.
void ReplaceAll(const std::vector<std::pair<std::string, std::string>>& files, const RecordStep* last) {
  IgnoreFileSizeSignal();
  Trouble() = ReplacementTrouble{};
  std::vector<StagedFile> staged(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].first;
    if (!UsableName(path)) {
      DiscardAll(staged);
      RaiseError(kBadFileName);
    }
    std::string target = ReplacementTarget(path);
    struct stat st;
    if (!IsDirectory(ParentOf(target))) {
      DiscardAll(staged);
      RaiseErrorBecause(kPathNotFound, "cannot write back " + target + ": no directory " + ParentOf(target));
    }
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      DiscardAll(staged);
      RaiseErrorBecause(kPathFileAccessError, "cannot write back " + target + ": it is a directory");
    }
    if (int err = Stage(path, files[i].second, staged[i]); err != 0) {
      DiscardAll(staged);
      RaiseReplacementError(staged[i].target.empty() ? target : staged[i].target, err);
    }
  }
  // A set, or a file rewritten in place, can be left mixed by a kill: its old
  // copies and a journal let the next start make it whole.
  bool in_place = false;
  for (const StagedFile& f : staged) in_place = in_place || f.fd >= 0;
  std::string journal;
  if (staged.size() > 1 || last != nullptr || in_place) {
    for (StagedFile& f : staged) KeepOldFile(f);
    RecordPlan record;
    if (last != nullptr) {
      record.path = last->file->Path();
      record.offset = static_cast<off_t>((last->number - 1) * last->length);
      record.new_bytes = std::string(last->bytes);
      record.new_bytes.resize(static_cast<size_t>(last->length), '\0');
      if (int err = last->file->TryRead(last->length, last->number, record.old_bytes); err != 0)
        GiveUp(staged, journal, record.path, Failed("reading the old record of", record.path, err));
    }
    journal = WriteJournal(staged, last != nullptr && record.old_bytes.size() == record.new_bytes.size() ? &record : nullptr);
  }
  for (StagedFile& f : staged)
    if (int err = Commit(f); err != 0) GiveUp(staged, journal, f.target, err);
  if (last != nullptr) {
    int err = last->file->TryWrite(last->length, last->number, last->bytes);
    if (err != 0) GiveUp(staged, journal, last->file->Path(), err);
  }
  RemoveJournal(journal);
  Finish(staged);
  // The set is whole; a copy that could not be removed is still the sysop's to hear of.
  if (!Trouble().cleanups.empty()) {
    std::string cause = "wrote back";
    for (size_t i = 0; i < staged.size(); ++i) cause += (i == 0 ? " " : i + 1 < staged.size() ? ", " : " and ") + staged[i].target;
    if (last != nullptr) cause += " with the record in " + last->file->Path();
    cause += " whole";
    for (const std::string& c : Trouble().cleanups) cause += "; " + c;
    RaiseErrorBecause(ErrorFromErrno(Trouble().cleanup_err != 0 ? Trouble().cleanup_err : EIO), cause);
  }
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

void ReplaceTextFile(std::string_view path, const std::vector<std::string>& lines) {
  ReplaceAtomically(path, WithLineEnds(lines));
}

void ReplaceBinaryFile(std::string_view path, std::string_view bytes) {
  ReplaceAtomically(path, bytes);
}

void ReplaceBinaryFiles(const std::vector<std::pair<std::string, std::string>>& files, const RecordStep* last) {
  ReplaceAll(files, last);
}

std::string FinishCutShortReplacement(std::string_view last_path) {
  if (!UsableName(last_path)) return "";
  Trouble() = ReplacementTrouble{};
  std::string said;
  for (const std::string& journal : JournalPlaces(ReplacementTarget(last_path))) {
    // A journal not yet in place: the set had not begun, its files are all old.
    struct stat draft;
    if (lstat((journal + ".new").c_str(), &draft) == 0 && S_ISREG(draft.st_mode) && draft.st_uid == geteuid())
      RemoveOwn(journal + ".new", "a killed door's unfinished journal");
    std::string line = Recover(journal);
    if (line.empty()) continue;
    for (const std::string& c : Trouble().cleanups) line += "; " + c;
    Trouble().cleanups.clear();
    Diagnose(line);
    said += (said.empty() ? "" : "\n") + line;
  }
  return said;
}

}  // namespace kestrel
