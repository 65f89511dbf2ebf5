// The download records: the schema and its migrations, the journal beside the
// database, a damaged database set aside, and the daily count.
#include "door/records.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>

#include "platform/system/diagnostics.h"

namespace tarnwick {

using sql::Database;
using sql::SqliteError;
using sql::Statement;
using sql::Transaction;

const char* const kSchemaVersion1 =
    "CREATE TABLE downloads ("
    " id INTEGER PRIMARY KEY,"
    " started INTEGER NOT NULL, ended INTEGER NOT NULL,"
    " board TEXT NOT NULL, node INTEGER NOT NULL,"
    " user_name TEXT NOT NULL, alias TEXT NOT NULL,"
    " file_name TEXT NOT NULL, file_path TEXT NOT NULL, size INTEGER,"
    " protocol TEXT NOT NULL, exit_status INTEGER NOT NULL, hung_up INTEGER NOT NULL,"
    " bytes INTEGER);";

namespace {

// Each step brings the schema from the version before it; a new file takes them all.
// Version 2: the row's own key (a journal's row moved in twice stays one row) and
// its day, indexed for the daily count.
const char* const kMigrations[] = {
    kSchemaVersion1,
    "ALTER TABLE downloads ADD COLUMN row_key TEXT;"
    "ALTER TABLE downloads ADD COLUMN day TEXT;"
    "UPDATE downloads SET row_key = 'v1-' || id, day = date(started, 'unixepoch', 'localtime');"
    "CREATE UNIQUE INDEX downloads_by_key ON downloads(row_key);"
    "CREATE INDEX downloads_by_caller_day ON downloads(board, user_name COLLATE NOCASE, day);",
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

constexpr char kInsert[] =
    "INSERT OR IGNORE INTO downloads (row_key, started, ended, day, board, node, user_name, alias,"
    " file_name, file_path, size, protocol, exit_status, hung_up, bytes)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";


class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string ErrnoText(int err) { return std::strerror(err); }

// The database's directory and its name in it.
struct RecordsPlace {
  std::string dir, base;
};

RecordsPlace PlaceOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string JournalName(const std::string& base) { return base + ".journal"; }

bool IsDamage(const SqliteError& e) { return e.primary() == SQLITE_CORRUPT || e.primary() == SQLITE_NOTADB; }

// ---- The journal ----

// The journal's lock, held until `fd` is closed: every door that changes the
// journal, or the name of the database beside it, takes it first.
void LockJournal(int fd) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Appends one line in one write, under the journal's lock so that a door moving
// the journal in never empties it past a line it has not read. A short write
// (a full disk) is cut off again: the journal holds whole lines only.
bool AppendToJournal(int dirfd, const std::string& base, const std::string& line, std::string& error) {
  Fd fd(openat(dirfd, JournalName(base).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (fd.get() < 0) {
    error = ErrnoText(errno);
    return false;
  }
  LockJournal(fd.get());
  struct stat st {};
  fstat(fd.get(), &st);
  const std::string whole = line + "\n";
  ssize_t n;
  do n = ::write(fd.get(), whole.data(), whole.size());
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(whole.size())) return true;
  error = n < 0 ? ErrnoText(errno) : "a short write";
  if (ftruncate(fd.get(), st.st_size) != 0) error += " (and a part line left behind)";
  return false;
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The whole lines of a journal's text (a part line at the end is not yet one).
std::vector<std::string_view> WholeLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string_view::npos; at = nl + 1)
    if (nl > at) lines.push_back(text.substr(at, nl - at));
  return lines;
}

void Insert(Statement& insert, const DownloadRow& r) {
  insert.Reset();
  insert.Bind(1, r.key).Bind(2, r.started).Bind(3, r.ended).Bind(4, r.day).Bind(5, r.board);
  insert.Bind(6, static_cast<int64_t>(r.node)).Bind(7, r.user_name).Bind(8, r.alias);
  insert.Bind(9, r.file_name).Bind(10, r.file_path);
  if (r.size >= 0) insert.Bind(11, r.size); else insert.BindNull(11);
  insert.Bind(12, r.protocol).Bind(13, static_cast<int64_t>(r.exit_status)).Bind(14, int64_t{r.hung_up});
  if (r.bytes >= 0) insert.Bind(15, r.bytes); else insert.BindNull(15);
  insert.Step();
}

// The journal's rows moved in by one door: inserted within a transaction, then,
// once that has committed, the journal emptied if every line in it by then is one
// this door moved (a line another door adds meanwhile stays for the next). The
// keys make a second move of a row a no-op, so two doors doing this at once, or
// a door killed between the commit and the emptying, double nothing.
class JournalMove {
 public:
  // Reads the journal; false when no row waits there.
  bool Read(int dirfd, const std::string& base) {
    fd_.Reset(openat(dirfd, JournalName(base).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    return fd_.get() >= 0 && fstat(fd_.get(), &st) == 0 && st.st_size > 0 && ReadAll(fd_.get(), text_);
  }

  // What Read found, within the caller's open transaction.
  void InsertRows(Database& db) {
    if (text_.empty()) return;
    Statement insert = db.Prepare(kInsert);
    for (std::string_view line : WholeLines(text_)) {
      DownloadRow row;
      if (!ParseJournalLine(line, row)) {
        ++unreadable_;
        continue;
      }
      Insert(insert, row);
      moved_.insert(std::string(line));
    }
  }

  // After the commit.
  void Finish(const std::string& path, const std::string& base) {
    if (fd_.get() < 0) return;
    if (!moved_.empty()) {
      LockJournal(fd_.get());
      std::string text;
      bool all_moved = ReadAll(fd_.get(), text) && !text.empty() && text.back() == '\n';
      for (std::string_view line : WholeLines(text))
        if (!moved_.count(line)) all_moved = false;
      if (all_moved && ftruncate(fd_.get(), 0) != 0)
        kestrel::Diagnose("download records " + path + ": " + JournalName(base) + " cannot be emptied (" +
                          ErrnoText(errno) + "); its rows are in the database and will not be moved in twice");
      kestrel::Diagnose("download records " + path + ": " + std::to_string(moved_.size()) +
                        " row(s) moved in from " + JournalName(base));
    }
    if (unreadable_ > 0)
      kestrel::Diagnose("download records " + path + ": " + std::to_string(unreadable_) + " line(s) of " +
                        JournalName(base) + " are no rows and were left there");
  }

 private:
  Fd fd_;
  std::string text_;
  std::set<std::string, std::less<>> moved_;
  int unreadable_ = 0;
};

// ---- Opening ----

void Migrate(Database& db) {
  // A read first: in WAL mode it never waits, so an up-to-date file costs no lock.
  if (std::stoi(db.Value("PRAGMA user_version")) >= kSchemaVersion) return;
  Transaction t(db);
  int version = std::stoi(db.Value("PRAGMA user_version"));  // again, now that the lock is ours
  for (; version < kSchemaVersion; ++version) db.Exec(kMigrations[version]);
  db.Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  t.Commit();
}

struct Opened {
  Database db;
  struct stat st {};  // the file as it was opened
};

// `move_journal`: the journal's rows are moved in, in a transaction of their own.
Opened OpenOnce(const std::string& path, int dirfd, const std::string& base, bool create, bool move_journal) {
  Opened o;
  // The sysop's path may lead through links to its directory (systemd's state
  // directories do); a link in the database's own place is never followed.
  struct stat at {};
  if (fstatat(dirfd, base.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(at.st_mode))
    throw SqliteError(SQLITE_CANTOPEN, "it is a symbolic link, which the door does not follow");
  o.db = Database(path, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
  o.db.BusyTimeout(kBusyTimeoutMs);
  // The first read of the file: one that is no database fails here.
  o.db.Value("PRAGMA journal_mode=WAL");
  o.db.Exec("PRAGMA synchronous=NORMAL");
  int version = std::stoi(o.db.Value("PRAGMA user_version"));
  if (version > kSchemaVersion)
    throw SqliteError(SQLITE_ERROR, "its schema (version " + std::to_string(version) +
                                        ") is newer than this door's (version " + std::to_string(kSchemaVersion) + ")");
  Migrate(o.db);
  fstatat(dirfd, base.c_str(), &o.st, AT_SYMLINK_NOFOLLOW);
  if (!move_journal) return o;
  try {
    // Only a journal with rows in it costs the write lock.
    JournalMove move;
    if (move.Read(dirfd, base)) {
      Transaction t(o.db);
      move.InsertRows(o.db);
      t.Commit();
      move.Finish(path, base);
    }
  } catch (const SqliteError& e) {
    if (IsDamage(e)) throw;
    // Locked or full: the journal waits for the next door; this one still writes.
    kestrel::Diagnose("download records " + path + ": the journal's rows stay in " + JournalName(base) +
                      " for now (" + e.what() + ")");
  }
  return o;
}

// Whether SQLite's own check finds the file damaged.
bool ConfirmedDamaged(const std::string& path, const SqliteError& e) {
  if (e.primary() == SQLITE_NOTADB) return true;
  try {
    Database check(path, SQLITE_OPEN_READONLY);
    check.BusyTimeout(kBusyTimeoutMs);
    return check.Value("PRAGMA quick_check") != "ok";
  } catch (const SqliteError& c) {
    return IsDamage(c);
  }
}

std::string StampNow() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Renames the damaged file (and its WAL and shared-memory files) aside, unless
// another door did so first: the journal's lock makes the look and the rename one
// step, and a name that is no longer the file this door opened is left alone.
// Nothing is deleted. True when a fresh file can be tried.
bool SetAside(int dirfd, const std::string& base, const std::string& path, const struct stat& opened,
              const std::string& why) {
  Fd lock(openat(dirfd, JournalName(base).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (lock.get() >= 0) LockJournal(lock.get());
  struct stat now {};
  if (fstatat(dirfd, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (opened.st_ino != 0 && (now.st_ino != opened.st_ino || now.st_dev != opened.st_dev)) return true;
  std::string aside = base + ".damaged-" + StampNow();
  for (int n = 2; faccessat(dirfd, aside.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0; ++n)
    aside = base + ".damaged-" + StampNow() + "-" + std::to_string(n);
  if (renameat(dirfd, base.c_str(), dirfd, aside.c_str()) != 0) {
    kestrel::Diagnose("download records " + path + " are damaged (" + why + ") and cannot be renamed aside: " +
                      ErrnoText(errno));
    return false;
  }
  for (const char* suffix : {"-wal", "-shm"})
    renameat(dirfd, (base + suffix).c_str(), dirfd, (aside + suffix).c_str());
  kestrel::Diagnose("download records " + path + " are damaged (" + why + "): kept as " + aside +
                    "; a new database is started");
  return true;
}

// The database opened with its directory, a damaged file set aside once. Throws.
struct OpenedRecords {
  Fd dirfd;
  std::string base;
  Opened o;
};

void OpenInto(OpenedRecords& r, const std::string& path, bool create, bool move_journal = true) {
  const RecordsPlace place = PlaceOf(path);
  r.base = place.base;
  if (r.base.empty()) throw SqliteError(SQLITE_CANTOPEN, "the path names no file");
  if (r.dirfd.get() < 0) {
    r.dirfd.Reset(open(place.dir.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (r.dirfd.get() < 0) throw SqliteError(SQLITE_CANTOPEN, "its directory " + place.dir + ": " + ErrnoText(errno));
  }
  for (int attempt = 0;; ++attempt) {
    struct stat before {};
    fstatat(r.dirfd.get(), r.base.c_str(), &before, AT_SYMLINK_NOFOLLOW);
    try {
      r.o = OpenOnce(path, r.dirfd.get(), r.base, create, move_journal);
      return;
    } catch (const SqliteError& e) {
      if (attempt > 0 || !IsDamage(e) || !ConfirmedDamaged(path, e) ||
          !SetAside(r.dirfd.get(), r.base, path, before, e.what()))
        throw;
    }
  }
}

std::string Printable(const DownloadRow& row) {
  std::string line = JournalLine(row);
  for (size_t at; (at = line.find('\t')) != std::string::npos;) line.replace(at, 1, " | ");
  return line;
}

}  // namespace

Database OpenRecords(const std::string& db_path, bool create) {
  OpenedRecords r;
  OpenInto(r, db_path, create);
  return std::move(r.o.db);
}

RowPlace RecordDownload(const std::string& db_path, const DownloadRow& row) {
  OpenedRecords r;
  std::string problem;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      // The journal's rows and this one in one transaction: one wait for the lock at most.
      OpenInto(r, db_path, true, false);
      JournalMove move;
      move.Read(r.dirfd.get(), r.base);
      {
        Transaction t(r.o.db);
        move.InsertRows(r.o.db);
        Statement insert = r.o.db.Prepare(kInsert);
        Insert(insert, row);
        t.Commit();
      }
      move.Finish(db_path, r.base);
      // A door that set the file aside meanwhile took this row with it: once more,
      // into the file now at the name (the key keeps it one row there).
      struct stat now {};
      if (fstatat(r.dirfd.get(), r.base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == r.o.st.st_ino &&
          now.st_dev == r.o.st.st_dev)
        return RowPlace::kDatabase;
      r.o = Opened{};
    } catch (const SqliteError& e) {
      problem = e.what();
      const struct stat opened = r.o.st;
      r.o = Opened{};
      if (attempt == 0 && IsDamage(e) && r.dirfd.get() >= 0 && ConfirmedDamaged(db_path, e) &&
          SetAside(r.dirfd.get(), r.base, db_path, opened, e.what()))
        continue;
      break;
    }
  }
  if (problem.empty()) problem = "its file was replaced while the row was written";
  const std::string what = "download records " + db_path + ": the row of " + row.file_name + " for " +
                           row.user_name + " cannot be written (" + problem + ")";
  std::string error = "its directory cannot be opened";
  if (r.dirfd.get() >= 0 && AppendToJournal(r.dirfd.get(), r.base, JournalLine(row), error)) {
    kestrel::Diagnose(what + "; it waits in " + JournalName(r.base) + " for the next door");
    return RowPlace::kJournal;
  }
  kestrel::Diagnose(what + ", nor kept in the journal (" + error + "): " + Printable(row));
  return RowPlace::kDiagnosticsOnly;
}

DayUsage UsageOfDay(const std::string& db_path, const std::string& board, const std::string& user_name,
                    const std::string& day) {
  DayUsage usage;
  OpenedRecords r;
  std::set<std::string> keys_in_database;
  try {
    OpenInto(r, db_path, true);
    Statement count = r.o.db.Prepare(
        "SELECT count(*), coalesce(sum(bytes), 0) FROM downloads"
        " WHERE board = ?1 AND user_name = ?2 COLLATE NOCASE AND day = ?3 AND exit_status = 0");
    count.Bind(1, board).Bind(2, user_name).Bind(3, day);
    if (count.Step()) {
      usage.files = static_cast<int>(count.Int(0));
      usage.bytes = count.Int(1);
    }
  } catch (const SqliteError& e) {
    r.o = Opened{};
    kestrel::Diagnose("download records " + db_path + ": today's downloads cannot be counted (" + e.what() +
                      "); only the journal's are");
  }
  if (r.dirfd.get() < 0) return usage;
  // Rows still waiting in the journal (the database could not take them) count too.
  Fd fd(openat(r.dirfd.get(), JournalName(r.base).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::string text;
  if (fd.get() < 0 || !ReadAll(fd.get(), text)) return usage;
  std::optional<Statement> known;
  for (std::string_view line : WholeLines(text)) {
    DownloadRow row;
    if (!ParseJournalLine(line, row) || row.exit_status != 0 || row.board != board || row.day != day ||
        strcasecmp(row.user_name.c_str(), user_name.c_str()) != 0)
      continue;
    if (r.o.db.IsOpen()) {
      if (!known) known.emplace(r.o.db.Prepare("SELECT 1 FROM downloads WHERE row_key = ?1"));
      known->Reset();
      known->Bind(1, row.key);
      if (known->Step()) continue;
    }
    ++usage.files;
    usage.bytes += std::max<int64_t>(row.bytes, 0);
  }
  return usage;
}

int64_t ReportedBytes(const std::vector<std::string>& lines) {
  int64_t reported = -1;
  for (const std::string& line : lines) {
    for (const char* label : {"Bytes Sent:", "Bytes received:"}) {
      size_t at = line.rfind(label);
      if (at == std::string::npos) continue;
      const char* p = line.c_str() + at + std::strlen(label);
      while (*p == ' ') ++p;
      if (*p < '0' || *p > '9') continue;
      reported = std::strtoll(p, nullptr, 10);
    }
  }
  return reported;
}

int64_t BytesOfTransfer(int64_t reported, int exit_status, int64_t size) {
  if (reported >= 0) return reported;
  return exit_status == 0 ? size : -1;
}

int64_t KilobytesOf(int64_t bytes) { return bytes <= 0 ? 0 : (bytes + 1023) / 1024; }

std::string NewRowKey() {
  unsigned char bytes[16] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) break;
  }
  if (got < sizeof bytes) {
    // No randomness to be had: the time and process still make the key unique here.
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    snprintf(reinterpret_cast<char*>(bytes), sizeof bytes, "%lx%x", static_cast<long>(ts.tv_nsec), getpid());
  }
  std::string key;
  char hex[3];
  for (unsigned char b : bytes) {
    snprintf(hex, sizeof hex, "%02x", b);
    key += hex;
  }
  return key;
}

std::string LocalDay(int64_t when) {
  time_t t = static_cast<time_t>(when);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace tarnwick
