// The download records on real SQLite files: rows written and read back, the
// journal's lines, the faults a database meets (locked, read-only, a full disk,
// damaged, no directory) with the row kept and moved in by the next door, fifty
// writers in separate processes at once, the migration from version 1, the daily
// count, and the sysop's report in text and CSV on a fixed database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "door/records.h"
#include "door/records_report.h"
#include "door/sqlite.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using sql::Database;
using sql::Statement;

// A scratch directory for one test, deleted with all it holds when the object goes. The tests join
// paths with operator/, which gives a plain std::string; dir / "downloads.db" becomes the
// directory's path plus "/downloads.db".
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the generated name over the six X's, so this has to be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/records-test-XXXXXX";
    dir_ = mkdtemp(templ);
  }
  ~TempDir() {
    // The error_code form keeps remove_all from throwing out of a destructor; a directory that
    // cannot be removed is left behind without a word.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};

// A file that is missing and one that is empty both give "". The checks that a journal reads as ""
// therefore hold whether it was emptied or removed.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A completed download with a fresh key, so two rows with equal fields still count as two. The day
// comes from LocalDay and depends on the machine's time zone, which is why tests compare it with
// LocalDay(1798000000) and not with a written date. The size (4096) and the default byte count
// (2048) differ, so a mix-up of the two columns would show.
DownloadRow Row(const std::string& file, const std::string& user = "ANNA LIND", int status = 0,
                int64_t bytes = 2048, int node = 1, int64_t started = 1798000000) {
  DownloadRow r;
  r.key = NewRowKey();
  r.started = started;
  r.ended = started + 30;
  r.day = LocalDay(started);
  r.board = "Harbour BBS";
  r.node = node;
  r.user_name = user;
  r.alias = "anna";
  r.file_name = file;
  r.file_path = "/srv/files/" + file;
  r.size = 4096;
  r.protocol = "Zmodem";
  r.exit_status = status;
  r.bytes = bytes;
  return r;
}

// The keys in the database, in row order.
std::vector<std::string> KeysIn(const std::string& db_path) {
  // A plain read-only connection instead of OpenRecords, which would move waiting rows in and so
  // change what the test wants to look at.
  Database db(db_path, SQLITE_OPEN_READONLY);
  Statement s = db.Prepare("SELECT row_key FROM downloads ORDER BY id");
  std::vector<std::string> keys;
  while (s.Step()) keys.push_back(s.Text(0));
  return keys;
}

// One row for each line of the journal beside the database, oldest first; no journal gives no
// rows. A line that does not parse fails the test but still adds an entry, so the size stays the
// number of lines.
std::vector<DownloadRow> JournalRows(const std::string& db_path) {
  std::vector<DownloadRow> rows;
  std::istringstream lines(ReadFile(db_path + ".journal"));
  for (std::string line; std::getline(lines, line);) {
    DownloadRow r;
    EXPECT_TRUE(ParseJournalLine(line, r)) << line;
    rows.push_back(r);
  }
  return rows;
}

TEST(RecordsJournal, LinesCarryEveryFieldAndRefuseWhatIsNoRow) {
  // The names hold the bytes that would break a line of tab-separated fields: a tab, a backslash,
  // a line feed and a carriage return. They must come back unchanged while the line itself holds
  // no line feed, because JournalRows splits the file there.
  DownloadRow r = Row("TAB\tNAME\\.ZIP", "LINE\nBREAK\rX", 1, -1);
  r.hung_up = true;
  r.size = -1;
  const std::string line = JournalLine(r);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  DownloadRow back;
  ASSERT_TRUE(ParseJournalLine(line, back));
  EXPECT_EQ(back.key, r.key);
  EXPECT_EQ(back.file_name, r.file_name);
  EXPECT_EQ(back.user_name, r.user_name);
  EXPECT_EQ(back.file_path, r.file_path);
  EXPECT_EQ(back.started, r.started);
  EXPECT_EQ(back.day, r.day);
  EXPECT_EQ(back.exit_status, 1);
  EXPECT_TRUE(back.hung_up);
  EXPECT_EQ(back.size, -1);
  EXPECT_EQ(back.bytes, -1);

  // Cutting at the last tab drops exactly one field, so a line torn off by an unfinished write is
  // not taken for a row.
  std::string fewer = line.substr(0, line.rfind('\t'));
  // The line's first character is its format version; a 9 there stands for a format this parser
  // does not know.
  std::string other_version = "9" + line.substr(1);
  std::string bad_number = line;
  // The inner find gives the first tab and the outer one the second, so the x replaces the first
  // character of the third field, which must be a number.
  bad_number.replace(bad_number.find('\t', bad_number.find('\t') + 1) + 1, 1, "x");
  for (const std::string& bad : {std::string(), fewer, other_version, bad_number, line + "\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseJournalLine(bad, back));
  }
}

TEST(RecordsDriverReport, BytesFromTheDriversSummaryElseTheSizeOnSuccess) {
  struct Case {
    std::vector<std::string> lines;
    int64_t reported;
  };
  // The last count in the output wins: 123457 in the first case, not the earlier 1024. In a
  // progress line such as "65536/ 123457" the number before the slash is what was moved, and the
  // one after it is the whole file. Without a number the result is -1, for unknown.
  const Case cases[] = {
      {{"Sending: file.bin", "Bytes Sent:   1024/ 123457   BPS:3483347  ETA 00:00",
        "Bytes Sent: 123457   BPS:83023278", "Transfer complete"},
       123457},
      {{"Bytes Sent:  65536/ 123457   BPS:105559872 ETA 00:00", "Transfer incomplete"}, 65536},
      {{"Bytes received:  120832/ 123457   BPS:127884466 ETA 00:00"}, 120832},
      {{"zmodem: /srv/x.zip is not there (or not readable): nothing sent"}, -1},
      {{"Bytes Sent: none"}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "(nothing)" : c.lines.back());
    EXPECT_EQ(ReportedBytes(c.lines), c.reported);
  }
  // The arguments are the reported count, the exit status and the file's size. A reported count
  // stands even for a failed transfer (500 with status 1). Without one, status 0 means the whole
  // file went (4096), and a failure leaves the count unknown (-1).
  EXPECT_EQ(BytesOfTransfer(500, 1, 4096), 500);
  EXPECT_EQ(BytesOfTransfer(-1, 0, 4096), 4096);
  EXPECT_EQ(BytesOfTransfer(-1, 1, 4096), -1);
}

TEST(Records, ARowIsWrittenWholeIntoAWalDatabaseOfTheCurrentSchema) {
  TempDir dir;
  const std::string db = dir / "downloads.db";
  DownloadRow r = Row("PIXEL.ZIP");
  r.hung_up = true;
  ASSERT_EQ(RecordDownload(db, r), RowPlace::kDatabase);
  Database d(db, SQLITE_OPEN_READONLY);
  // WAL mode is stored in the database file, so this second connection sees what the recording one
  // set.
  EXPECT_EQ(d.Value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(d.Value("PRAGMA user_version"), std::to_string(kSchemaVersion));
  Statement s = d.Prepare(
      "SELECT row_key, started, ended, day, board, node, user_name, alias, file_name, file_path, size,"
      " protocol, exit_status, hung_up, bytes FROM downloads");
  ASSERT_TRUE(s.Step());
  // Columns count from 0 in the order of the SELECT above; a column added in the middle of that
  // list shifts each index after it.
  EXPECT_EQ(s.Text(0), r.key);
  EXPECT_EQ(s.Int(1), r.started);
  EXPECT_EQ(s.Int(2), r.ended);
  EXPECT_EQ(s.Text(3), r.day);
  EXPECT_EQ(s.Text(4), "Harbour BBS");
  EXPECT_EQ(s.Int(5), 1);
  EXPECT_EQ(s.Text(6), "ANNA LIND");
  EXPECT_EQ(s.Text(7), "anna");
  EXPECT_EQ(s.Text(8), "PIXEL.ZIP");
  EXPECT_EQ(s.Text(9), "/srv/files/PIXEL.ZIP");
  EXPECT_EQ(s.Int(10), 4096);
  EXPECT_EQ(s.Text(11), "Zmodem");
  EXPECT_EQ(s.Int(12), 0);
  EXPECT_EQ(s.Int(13), 1);
  EXPECT_EQ(s.Int(14), 2048);
  EXPECT_FALSE(s.Step());
  // The same row again (a journal's row moved in twice) stays one row.
  ASSERT_EQ(RecordDownload(db, r), RowPlace::kDatabase);
  // The second call also answers kDatabase, though it adds nothing: the row key decides whether a
  // row is new. Moving a journal in again after an interrupted attempt relies on this.
  EXPECT_EQ(KeysIn(db).size(), 1u);
}

TEST(Records, AVersionOneFileIsBroughtForwardWithItsRows) {
  TempDir dir;
  const std::string db = dir / "old.db";
  {
    Database d(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The first schema has neither row_key nor day, so the INSERT leaves them out. The version is
    // set by hand because the door reads user_version to decide what to bring forward. The block
    // closes this connection before the door opens the file.
    d.Exec(kSchemaVersion1);
    d.Exec("INSERT INTO downloads (started, ended, board, node, user_name, alias, file_name, file_path, size,"
           " protocol, exit_status, hung_up, bytes)"
           " VALUES (1798000000, 1798000030, 'Harbour BBS', 2, 'OLD CALLER', 'old', 'OLD.ZIP', '/srv/OLD.ZIP',"
           " 1000, 'Xmodem', 0, 0, 1024);"
           "PRAGMA user_version = 1;");
  }
  ASSERT_EQ(RecordDownload(db, Row("NEW.ZIP")), RowPlace::kDatabase);
  Database d(db, SQLITE_OPEN_READONLY);
  // A literal 2, unlike the kSchemaVersion used above: a further schema version needs this line
  // changed as well.
  EXPECT_EQ(d.Value("PRAGMA user_version"), "2");
  Statement s = d.Prepare("SELECT row_key, day, user_name, file_name FROM downloads ORDER BY id");
  ASSERT_TRUE(s.Step());
  // The migration has to fill the two new columns for old rows: a key, "v1-1" for this first row,
  // and the day, worked out from the start time as LocalDay does.
  EXPECT_EQ(s.Text(0), "v1-1");
  EXPECT_EQ(s.Text(1), LocalDay(1798000000));
  EXPECT_EQ(s.Text(2), "OLD CALLER");
  ASSERT_TRUE(s.Step());
  EXPECT_EQ(s.Text(3), "NEW.ZIP");
  // The index has to be there after a migration too, not just in a database made new.
  EXPECT_EQ(d.Value("SELECT count(*) FROM sqlite_master WHERE name = 'downloads_by_caller_day'"), "1");
  // The old row counts for its caller's day like any other.
  EXPECT_EQ(UsageOfDay(db, "Harbour BBS", "old caller", LocalDay(1798000000)).files, 1);
}

TEST(Records, ASchemaNewerThanTheDoorsIsLeftAloneAndTheRowJournaled) {
  TempDir dir;
  const std::string db = dir / "new.db";
  ASSERT_EQ(RecordDownload(db, Row("A.ZIP")), RowPlace::kDatabase);
  {
    Database d(db, SQLITE_OPEN_READWRITE);
    // Any number above kSchemaVersion would do. The door must not write to tables whose layout it
    // does not know, so the database keeps its one row and the new row goes to the journal.
    d.Exec("PRAGMA user_version = 7");
  }
  EXPECT_EQ(RecordDownload(db, Row("B.ZIP")), RowPlace::kJournal);
  EXPECT_EQ(KeysIn(db).size(), 1u);
  EXPECT_EQ(JournalRows(db).size(), 1u);
}

TEST(Records, ALinkedDirectoryIsFollowedAndALinkInTheDatabasesPlaceIsNot) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "via");
  EXPECT_EQ(RecordDownload(dir / "via/downloads.db", Row("A.ZIP")), RowPlace::kDatabase);
  EXPECT_EQ(KeysIn(dir / "real/downloads.db").size(), 1u);

  // Someone's link where the database would be: the row waits in the journal
  // and the file the link names is not touched.
  WriteFile(dir / "victim", "not the door's");
  // The link is the last part of the path here, while "via" above was a directory on the way to
  // the file. Just this last part is refused as a link.
  fs::create_symlink(dir / "victim", dir / "real/linked.db");
  EXPECT_EQ(RecordDownload(dir / "real/linked.db", Row("B.ZIP")), RowPlace::kJournal);
  EXPECT_EQ(ReadFile(dir / "victim"), "not the door's");
  // The journal is named after the path the door was given, so it lies beside the link and not
  // beside the file the link points to.
  EXPECT_EQ(JournalRows(dir / "real/linked.db").size(), 1u);
}

// ---- Faults ----

// A fault made for one row and taken away again.
struct Fault {
  const char* name;
  // Set for the case that has to mount a file system. Without root that case is skipped with a
  // printed note and the others still run.
  bool needs_root;
  RowPlace place;  // where the faulty row goes
  // Makes the fault for the database at `db` in `dir`; false to skip the case here.
  std::function<bool(const std::string& dir, const std::string& db)> make;
  // Must leave the database writable again, since the next row is expected to reach it and to
  // bring the waiting ones along.
  std::function<void(const std::string& dir, const std::string& db)> clear;
  bool in_child_as_nobody = false;  // the row is written by another user
};

// A small file system of our own, so that "full" is ours to arrange.
struct SmallDisk {
  std::string at;
  bool mounted = false;
  explicit SmallDisk(const std::string& dir) : at(dir + "/disk") {
    fs::create_directory(at);
    // Needs root; a failed mount leaves mounted false, so the destructor has nothing to undo. The
    // size option caps the disk at 512 KB, which makes it quick to fill.
    mounted = mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0755") == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the disk out of the tree at once, even if something on it is still open, so
    // the directory above it can be removed.
    if (mounted) umount2(at.c_str(), MNT_DETACH);
  }
};

// Fills the disk to its last page.
bool FillTheDisk(const std::string& dir) {
  const std::string filler = dir + "/filler";
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::string block(4096, 'x');
  // A write that fits in part returns a short count and the loop goes on; the next one gives -1
  // and ends it.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  // Read before close, which may set errno itself. An end for any other reason than a full disk
  // returns false and fails the case.
  bool full = errno == ENOSPC;
  close(fd);
  return full;
}

// Plays a second door that sits in a write transaction from Take to Let. Other connections cannot
// write meanwhile and run into their busy time-out. In WAL mode they can still read, which the
// daily count's test makes use of.
class HeldLock {
 public:
  void Take(const std::string& db) {
    // Without SQLITE_OPEN_CREATE the database must already exist, so Take comes after a first
    // recorded row.
    db_ = Database(db, SQLITE_OPEN_READWRITE);
    db_.Exec("BEGIN EXCLUSIVE");
    // This row is never committed: the rollback in Let removes it, and no expected list of keys
    // has 'held' in it.
    db_.Exec("INSERT INTO downloads (row_key, started, ended, day, board, node, user_name, alias, file_name,"
             " file_path, size, protocol, exit_status, hung_up, bytes)"
             " VALUES ('held', 0, 0, '', '', 0, '', '', '', '', 0, '', 9, 0, 0)");
  }
  void Let() {
    db_.Exec("ROLLBACK");
    db_.Close();
  }

 private:
  Database db_;
};

TEST(RecordsFaults, EachRowWaitsInTheJournalAndTheNextDoorMovesItIn) {
  // The cases' functions hold references to lock and extra_keys, so both are declared before the
  // table and shared by its cases. Each case has to leave them as it found them.
  HeldLock lock;
  std::unique_ptr<SmallDisk> disk;
  std::vector<std::string> extra_keys;  // rows a case put in the journal before its own
  const Fault faults[] = {
      {"locked past the time-out", false, RowPlace::kJournal,
       [&](const std::string&, const std::string& db) {
         lock.Take(db);
         return true;
       },
       [&](const std::string&, const std::string&) { lock.Let(); }},
      {"read-only to the door's user", false, RowPlace::kJournal,
       [](const std::string& dir, const std::string& db) {
         // mkdtemp gives the directory mode 0700, which would keep another user out altogether.
         // 01777 lets that user make files in it, but not remove or rename those of others.
         chmod(dir.c_str(), 01777);  // the journal can still be made beside it
         chmod(db.c_str(), 0444);
         return true;
       },
       [](const std::string&, const std::string& db) { chmod(db.c_str(), 0644); }, true},
      // A disk filled up behind a row that already waits: the next row's line
      // still fits in the journal's last page, though SQLite finds no room.
      {"a full disk", true, RowPlace::kJournal,
       [&](const std::string& dir, const std::string& db) {
         // The lock's one purpose here is to send BEFORE.ZIP to the journal. It is let go before
         // the disk is filled, so the faulty row meets the full disk and not the lock.
         lock.Take(db);
         DownloadRow before = Row("BEFORE.ZIP");
         extra_keys.push_back(before.key);
         bool journaled = RecordDownload(db, before) == RowPlace::kJournal;
         lock.Let();
         return journaled && FillTheDisk(dir);
       },
       [](const std::string& dir, const std::string&) { fs::remove(dir + "/filler"); }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    TempDir top;
    std::string dir = top.path();
    if (f.needs_root) {
      if (geteuid() != 0) {
        std::printf("skipped (needs root): %s\n", f.name);
        continue;
      }
      disk = std::make_unique<SmallDisk>(top.path());
      ASSERT_TRUE(disk->mounted);
      // The database and its journal go on the small disk itself, so both run out of room
      // together.
      dir = disk->at;
    }
    const std::string db = dir + "/downloads.db";
    const DownloadRow first = Row("FIRST.ZIP"), faulty = Row("FAULTY.ZIP"), next = Row("NEXT.ZIP");
    ASSERT_EQ(RecordDownload(db, first), RowPlace::kDatabase);
    ASSERT_TRUE(f.make(dir, db));

    // Started after the fault is made, so the time BEFORE.ZIP spent waiting for the lock is not
    // counted; just the faulty row is timed.
    const auto start = std::chrono::steady_clock::now();
    if (f.in_child_as_nobody && geteuid() == 0) {
      // Root writes any file: the row is written by an ordinary user instead.
      pid_t pid = fork();
      if (pid == 0) {
        // The group is changed first, because a process that has given up root may no longer
        // change it. Status 99 keeps a failed change of user apart from a RowPlace value.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        // _exit ends the child without running the test program's exit handlers or its
        // destructors, which would delete the parent's directory. The row's place travels back as
        // the exit status.
        _exit(static_cast<int>(RecordDownload(db, faulty)));
      }
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(f.place));
    } else {
      EXPECT_EQ(RecordDownload(db, faulty), f.place);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The door may wait out the busy time-out once; 1500 ms are allowed on top for the rest of the
    // work.
    EXPECT_LT(ms.count(), kBusyTimeoutMs + 1500) << "the caller waited this long for the records";

    std::vector<DownloadRow> waiting = JournalRows(db);
    // Two rows for the full disk (BEFORE and FAULTY), one for the other cases. New lines go to the
    // journal's end, so the faulty row is the last.
    ASSERT_EQ(waiting.size(), extra_keys.size() + 1);
    EXPECT_EQ(waiting.back().key, faulty.key);
    EXPECT_EQ(waiting.back().file_name, "FAULTY.ZIP");

    f.clear(dir, db);
    ASSERT_EQ(RecordDownload(db, next), RowPlace::kDatabase);
    // The waiting rows are moved in before the door writes its own, in journal order. For the full
    // disk that gives FIRST, BEFORE, FAULTY, NEXT by id.
    std::vector<std::string> keys = KeysIn(db), expected = {first.key};
    expected.insert(expected.end(), extra_keys.begin(), extra_keys.end());
    expected.insert(expected.end(), {faulty.key, next.key});
    EXPECT_EQ(keys, expected);
    extra_keys.clear();
    EXPECT_EQ(ReadFile(db + ".journal"), "");
    // Unmounts before top's destructor deletes the directory the disk is mounted in.
    disk.reset();
  }
}

TEST(RecordsFaults, ADamagedFileIsKeptAsideAndANewOneTakesTheRow) {
  struct Case {
    const char* name;
    std::function<void(const std::string& db)> damage;
  };
  const Case cases[] = {
      {"not a database at all", [](const std::string& db) { WriteFile(db, std::string(8192, 'Z')); }},
      {"a table page overwritten",
       [](const std::string& db) {
         // Page 1 with the file's header stays whole, so this file still looks like a database
         // from its start, unlike the one in the case before.
         int fd = open(db.c_str(), O_WRONLY);
         std::string junk(4096, '\xA5');
         ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 4096), 4096);  // page 2: the table's root
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir / "downloads.db";
    ASSERT_EQ(RecordDownload(db, Row("OLD.ZIP")), RowPlace::kDatabase);
    c.damage(db);
    // Taken after the damage and before the door runs, to be compared with the file set aside.
    const std::string damaged = ReadFile(db);
    const DownloadRow r = Row("AFTER.ZIP");
    EXPECT_EQ(RecordDownload(db, r), RowPlace::kDatabase);
    // The new database starts empty: OLD.ZIP is not carried over and stays in the file put aside.
    EXPECT_EQ(KeysIn(db), std::vector<std::string>{r.key});
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (const std::string name = e.path().filename().string();
          name.rfind("downloads.db.damaged-", 0) == 0 && !name.ends_with("-wal") && !name.ends_with("-shm"))
        aside.push_back(e.path().string());
    // The search above passes over files ending in -wal and -shm, so a side file moved along with
    // the database does not count as a second copy.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), damaged) << "the sysop's file is kept byte for byte";
  }
}

TEST(RecordsFaults, NoDirectoryLeavesTheRowToTheDiagnosticsAndMakesNothing) {
  TempDir dir;
  const std::string db = dir / "missing/downloads.db";
  // The journal would lie in the same missing directory, so neither place can take the row. The
  // door does not create the directory, as a mistyped path would then go unnoticed.
  EXPECT_EQ(RecordDownload(db, Row("LOST.ZIP")), RowPlace::kDiagnosticsOnly);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // The daily count of a board whose records cannot be read is none, not an error.
  EXPECT_EQ(UsageOfDay(db, "Harbour BBS", "ANNA LIND", LocalDay(1798000000)).files, 0);
}

// ---- Many doors at once ----

// Runs `n` children that start together and each return `body`'s value as exit status.
std::vector<int> RunTogether(int n, const std::function<int(int)>& body) {
  int go[2];
  EXPECT_EQ(pipe(go), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // The read below ends when no process holds the write end any more. A child that kept its
      // own copy open would wait for itself for ever.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) < 0) _exit(98);
      // An exit status keeps 8 bits, so body has to return a value from 0 to 255. The child leaves
      // here and never goes on into the parent's loop.
      _exit(body(i));
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // every child starts at once
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which none of the expected codes match.
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

TEST(RecordsConcurrency, FiftyDoorsRecordingAtOnceLoseNoRow) {
  TempDir dir;
  const std::string db = dir / "downloads.db";
  // The file and its tables exist before the doors start, so the fifty compete in writing rows and
  // not in creating the database.
  ASSERT_EQ(RecordDownload(db, Row("FIRST.ZIP")), RowPlace::kDatabase);
  constexpr int kDoors = 50;
  std::vector<int> codes = RunTogether(kDoors, [&](int i) {
    const auto start = std::chrono::steady_clock::now();
    DownloadRow r =
        Row(std::string("F") + std::to_string(i) + ".ZIP", std::string("CALLER ") + std::to_string(i), 0, 1000, i + 1);
    // A key made inside a child would be unknown to the parent. With names from door-0 to door-49
    // the parent can look for each row afterwards.
    r.key = std::string("door-") + std::to_string(i);
    RowPlace place = RecordDownload(db, r);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A row that had to wait its turn past the time-out is in the journal: still not lost.
    if (ms.count() > kBusyTimeoutMs + 1500) return 50;
    // The exit codes are 0 for the database, 1 for the journal, 40 for a row that reached neither
    // and 50 for a door that took too long. The check below counts on kDatabase being 0 and
    // kJournal being 1.
    return place == RowPlace::kDiagnosticsOnly ? 40 : static_cast<int>(place);
  });
  int journaled = 0;
  for (int i = 0; i < kDoors; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(codes[i] == 0 || codes[i] == 1) << "exit " << codes[i];
    journaled += codes[i] == 1;
  }
  std::printf("%d of %d rows waited in the journal\n", journaled, kDoors);
  OpenRecords(db);  // the next door moves any waiting row in
  std::vector<std::string> keys = KeysIn(db);
  std::set<std::string> distinct(keys.begin(), keys.end());
  // 51 rows: the fifty doors' and FIRST.ZIP. A lost row makes the number smaller, one written
  // twice larger.
  EXPECT_EQ(keys.size(), static_cast<size_t>(kDoors + 1));
  EXPECT_EQ(distinct.size(), keys.size());
  for (int i = 0; i < kDoors; ++i) EXPECT_TRUE(distinct.count(std::string("door-") + std::to_string(i))) << i;
}

TEST(RecordsConcurrency, DoorsOpeningAtOnceMoveTheJournalInOnce) {
  TempDir dir;
  const std::string db = dir / "downloads.db";
  ASSERT_EQ(RecordDownload(db, Row("FIRST.ZIP")), RowPlace::kDatabase);
  std::string journal;
  std::vector<std::string> waiting;
  for (int i = 0; i < 20; ++i) {
    DownloadRow r = Row(std::string("J") + std::to_string(i) + ".ZIP");
    waiting.push_back(r.key);
    // JournalLine gives the line without its end, so the line feed is added here.
    journal += JournalLine(r) + "\n";
  }
  WriteFile(db + ".journal", journal);
  // Ten doors open at once, and five of them record a row of their own meanwhile.
  RunTogether(10, [&](int i) {
    // The even numbers 0, 2, 4, 6 and 8 give the five rows of their own. Their keys are made after
    // the fork and must differ between processes, since a repeated key adds no row.
    if (i % 2 == 0)
      return static_cast<int>(RecordDownload(db, Row(std::string("OWN") + std::to_string(i) + ".ZIP")));
    OpenRecords(db);
    return 0;
  });
  // A door that found the database busy may have left its row in the journal; this last opening
  // takes it in before the rows are counted.
  OpenRecords(db);
  std::vector<std::string> keys = KeysIn(db);
  std::set<std::string> distinct(keys.begin(), keys.end());
  // FIRST.ZIP, the twenty waiting rows and the five doors' own make 26. Two doors reading the same
  // journal must not double a row, nor may one clear away a line that another has just added.
  EXPECT_EQ(keys.size(), 1u + 20u + 5u);
  EXPECT_EQ(distinct.size(), keys.size());
  for (const std::string& k : waiting) EXPECT_TRUE(distinct.count(k));
  EXPECT_EQ(ReadFile(db + ".journal"), "");
}

// ---- The daily count ----

TEST(RecordsUsage, TheCallersCompletedDownloadsOfTheDayOnEveryNode) {
  TempDir dir;
  const std::string db = dir / "downloads.db";
  const int64_t day = 1798000000;
  const std::string today = LocalDay(day);
  // A and B count, on two nodes and with the name in two spellings: 3000 + 1000 = 4000 bytes in 2
  // files. The other three each differ in one respect, so a condition dropped from the query shows
  // in the sum.
  for (const DownloadRow& r : {Row("A.ZIP", "ANNA LIND", 0, 3000, 1, day), Row("B.ZIP", "Anna Lind", 0, 1000, 2, day),
                               Row("C.ZIP", "ANNA LIND", 1, 500, 1, day),        // failed
                               Row("D.ZIP", "ANNA LIND", 0, 9999, 3, day - 86400),  // the day before
                               Row("E.ZIP", "BO BERG", 0, 7777, 1, day)})
    ASSERT_EQ(RecordDownload(db, r), RowPlace::kDatabase);
  DownloadRow other_board = Row("F.ZIP", "ANNA LIND", 0, 100, 1, day);
  other_board.board = "Other BBS";
  ASSERT_EQ(RecordDownload(db, other_board), RowPlace::kDatabase);
  DayUsage u = UsageOfDay(db, "Harbour BBS", "anna lind", today);
  EXPECT_EQ(u.files, 2);
  EXPECT_EQ(u.bytes, 4000);

  // A row waiting in the journal (the database locked now) counts as well.
  HeldLock lock;
  // The count reads the committed rows while the lock is held and adds the journal's: 3 files and
  // 4000 + 50 = 4050 bytes.
  lock.Take(db);
  ASSERT_EQ(RecordDownload(db, Row("G.ZIP", "ANNA LIND", 0, 50, 4, day)), RowPlace::kJournal);
  u = UsageOfDay(db, "Harbour BBS", "ANNA LIND", today);
  EXPECT_EQ(u.files, 3);
  EXPECT_EQ(u.bytes, 4050);
  lock.Let();
  u = UsageOfDay(db, "Harbour BBS", "ANNA LIND", today);
  EXPECT_EQ(u.files, 3) << "moved in, not counted twice";
  EXPECT_EQ(u.bytes, 4050);
}

// ---- The report ----

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, because the setenv below may make the pointer from getenv invalid.
    old_tz_ = getenv("TZ") ? getenv("TZ") : "";
    setenv("TZ", "UTC", 1);
    tzset();
    db_ = dir_ / "downloads.db";
    const int64_t d1 = 1798070400;  // 12-24-2026 00:00 UTC
    const int64_t d2 = d1 + 86400;
    // Takes the time as an offset into one of the two days; the later offsets fix the order of the
    // failed list. The ASSERT leaves the lambda alone, so the rows after a failed one are still
    // tried.
    auto add = [&](const std::string& file, const std::string& user, int status, int64_t bytes, int64_t at,
                   bool hung_up = false) {
      DownloadRow r = Row(file, user, status, bytes, 1, at);
      r.hung_up = hung_up;
      r.alias = user == "ANNA LIND" ? "anna" : "";
      ASSERT_EQ(RecordDownload(db_, r), RowPlace::kDatabase);
    };
    add("PIXEL.ZIP", "ANNA LIND", 0, 204800, d1 + 3600);
    add("PIXEL.ZIP", "BO BERG", 0, 204800, d1 + 7200);
    add("TOOLS-2026-EDITION-WITH-A-VERY-LONG-NAME-X.ZIP", "BO BERG", 0, 1500, d2 + 60);
    // An escape byte and a high byte in a name: the report shows the first as ? and turns the
    // second into UTF-8, so a name cannot send commands to the sysop's terminal.
    add("PIXEL.ZIP", "CARL \x1b[31mRED\x9b", 1, 1000, d2 + 120);
    // A spreadsheet would take a name that begins with = for a formula; the CSV test expects an
    // apostrophe in front of it.
    add("GAME.ARJ", "=HYPERLINK(\"x\")", 0, 1024, d2 + 180);
    add("GAME.ARJ", "ANNA LIND", -1, -1, d2 + 240, true);
    add("MUSIC, VOL. \"1\".ZIP", "\x8e\x99STEN", 0, 10, d2 + 300);
  }
  void TearDown() override {
    setenv("TZ", old_tz_.c_str(), 1);
    // An empty old value means the variable was not set, so it is removed again; the tzset after
    // it makes the time functions read the restored zone.
    if (old_tz_.empty()) unsetenv("TZ");
    tzset();
  }
  TempDir dir_;
  std::string db_, old_tz_;
};

TEST_F(Report, TextFitsEightyColumnsWithControlsReplaced) {
  Database db = OpenRecords(db_, false);
  const std::string text = ReportText(db, {db_, "", false, true});
  // Kilobytes are summed as bytes and then rounded up: BO BERG has 204800 + 1500 = 206300 bytes,
  // shown as 202, and the second day's 1500 + 1024 + 10 = 2534 bytes give 3, not 2 + 1 + 1. Failed
  // transfers add neither files nor kilobytes, so PIXEL.ZIP stays at 2. A name too long for its 44
  // columns keeps 43 characters and ends in ~.
  const std::string expected =
      "Downloads recorded in " + db_ + ", every day\n"
      "\n"
      "Most downloaded files\n"
      "  File                                           Downloads     Kilobytes\n"
      "  --------------------------------------------  ----------  ------------\n"
      "  PIXEL.ZIP                                              2           400\n"
      "  TOOLS-2026-EDITION-WITH-A-VERY-LONG-NAME-X.~           1             2\n"
      "  GAME.ARJ                                               1             1\n"
      "  MUSIC, VOL. \"1\".ZIP                                    1             1\n"
      "\n"
      "Callers\n"
      "  Caller                     Alias                Files    Kilobytes  Failed\n"
      "  -------------------------  -----------------  -------  -----------  ------\n"
      "  BO BERG                                             2          202       0\n"
      "  ANNA LIND                  anna                     1          200       1\n"
      "  =HYPERLINK(\"x\")                                     1            1       0\n"
      "  \xc3\x84\xc3\x96STEN                                              1            1       0\n"
      "  CARL ?[31mRED\xc2\xa2                                      0            0       1\n"
      "\n"
      "Failed transfers (newest first)\n"
      "  Started           Node  Caller           File          Protocol  Exit  Hung up\n"
      "  ----------------  ----  ---------------  ------------  --------  ----  -------\n"
      "  12-25-2026 00:04     1  ANNA LIND        GAME.ARJ      Zmodem       -  yes\n"
      "  12-25-2026 00:02     1  CARL ?[31mRED\xc2\xa2   PIXEL.ZIP     Zmodem       1\n"
      "\n"
      "Downloads by day\n"
      "  Date           Files     Kilobytes    Failed\n"
      "  ----------  --------  ------------  --------\n"
      "  12-24-2026         2           400         0\n"
      "  12-25-2026         3             3         2\n";
  EXPECT_EQ(text, expected);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t columns = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and take no column of their own, so
    // the eight bytes of the caller ending in STEN count as six.
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
    EXPECT_LE(columns, 80u) << line;
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << line;
  }
}

TEST_F(Report, CsvIsQuotedForSpreadsheetsAndTakesASinceDate) {
  Database db = OpenRecords(db_, false);
  const std::string csv = ReportCsv(db, {db_, "2026-12-25", true, true});
  // The since date is included and cuts each section: PIXEL.ZIP's completed downloads fall away,
  // and ANNA LIND is left with 0 files and 1 failure. Unlike the text, the CSV keeps long names
  // whole and writes the unknown exit status as -1. A field with a comma or a quote is quoted,
  // with its inner quotes doubled.
  const std::string expected =
      "section,file,downloads,kilobytes\r\n"
      "files,TOOLS-2026-EDITION-WITH-A-VERY-LONG-NAME-X.ZIP,1,2\r\n"
      "files,GAME.ARJ,1,1\r\n"
      "files,\"MUSIC, VOL. \"\"1\"\".ZIP\",1,1\r\n"
      "\r\n"
      "section,caller,alias,files,kilobytes,failed\r\n"
      "callers,BO BERG,,1,2,0\r\n"
      "callers,\"'=HYPERLINK(\"\"x\"\")\",,1,1,0\r\n"
      "callers,\xc3\x84\xc3\x96STEN,,1,1,0\r\n"
      "callers,ANNA LIND,anna,0,0,1\r\n"
      "callers,CARL ?[31mRED\xc2\xa2,,0,0,1\r\n"
      "\r\n"
      "section,started,node,caller,file,protocol,exit_status,hung_up\r\n"
      "failed,2026-12-25 00:04:00,1,ANNA LIND,GAME.ARJ,Zmodem,-1,1\r\n"
      "failed,2026-12-25 00:02:00,1,CARL ?[31mRED\xc2\xa2,PIXEL.ZIP,Zmodem,1,0\r\n"
      "\r\n"
      "section,day,files,kilobytes,failed\r\n"
      "days,2026-12-25,3,3,2\r\n";
  EXPECT_EQ(csv, expected);
}

TEST(ReportDates, BothFormsAndNothingElse) {
  struct Case {
    const char* text;
    const char* iso;  // nullptr: refused
  };
  // Year first or month first, both given back year first. The day must exist, so February 29
  // passes for 2024 and not for 2023; the digits must be complete, and nothing may follow them.
  const Case cases[] = {{"2027-01-05", "2027-01-05"}, {"01-05-2027", "2027-01-05"}, {"2024-02-29", "2024-02-29"},
                        {"2023-02-29", nullptr},      {"2027-13-01", nullptr},      {"2027-1-5", nullptr},
                        {"yesterday", nullptr},       {"2027-01-05x", nullptr},     {"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string iso;
    EXPECT_EQ(ParseReportDate(c.text, iso), c.iso != nullptr);
    if (c.iso) {
      EXPECT_EQ(iso, c.iso);
    }
  }
}

}  // namespace
}  // namespace tarnwick
