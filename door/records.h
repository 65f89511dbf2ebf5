#pragma once
// The download records: one row per download in an SQLite database that every
// node of a board shares, written by many doors at once. Each use opens the
// database afresh (WAL, a busy time-out, synchronous=NORMAL), brings its schema
// forward, and first moves in the rows of the journal beside it: NAME.journal,
// one tab-separated line per row that could not be written when its transfer
// ended. Each row carries a key of its own, so a row moved in twice is one row.
// A fault of the records (locked past the time-out, read-only, full, damaged,
// missing) never ends a call: the row goes to the journal and the sysop's
// diagnostics; a damaged database is renamed aside with the date and a new one
// started.
//
// State owned here: none; every operation opens and closes what it uses.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/sqlite.h"

namespace tarnwick {

struct DownloadRow {
  std::string key;                  // unique to the row (NewRowKey)
  int64_t started = 0, ended = 0;   // seconds since the epoch
  std::string day;                  // the board's date when it started, YYYY-MM-DD
  std::string board;
  int node = 0;
  std::string user_name, alias;
  std::string file_name, file_path;
  int64_t size = -1;                // the file's size when it started; -1 unknown
  std::string protocol;
  int exit_status = -1;             // the driver's; -1 when it did not run
  bool hung_up = false;             // the caller was gone when it ended
  int64_t bytes = -1;               // sent, as the driver told or by the size; -1 unknown
};

// Where a row ended up.
enum class RowPlace { kDatabase, kJournal, kDiagnosticsOnly };

inline constexpr int kSchemaVersion = 2;
inline constexpr int kBusyTimeoutMs = 250;

// Writes `row` into the records at `db_path`, else into the journal beside it,
// else (no journal can be written either) into the diagnostics whole. Waits at
// most the busy time-out for another door's lock.
RowPlace RecordDownload(const std::string& db_path, const DownloadRow& row);

// The completed downloads (exit status 0) of a caller on a board on `day`, from
// every node: in the records, and in the journal where they wait.
struct DayUsage {
  int files = 0;
  int64_t bytes = 0;
};
DayUsage UsageOfDay(const std::string& db_path, const std::string& board, const std::string& user_name,
                    const std::string& day);

// The database opened as every use opens it: created when missing (unless
// `create` is false), the schema brought forward, a damaged file set aside and
// the journal moved in. Throws SqliteError for what it cannot mend.
sql::Database OpenRecords(const std::string& db_path, bool create = true);

// The bytes a driver says it sent, from the last lines of its standard error
// (lrzsz's "Bytes Sent: 123457 ..."); -1 when it says nothing of them.
int64_t ReportedBytes(const std::vector<std::string>& lines);
// The bytes a row counts: those reported, else the size after exit status 0.
int64_t BytesOfTransfer(int64_t reported, int exit_status, int64_t size);
// Bytes as whole kilobytes, rounded up (a part kilobyte counts against a limit).
int64_t KilobytesOf(int64_t bytes);

std::string NewRowKey();                 // 32 hexadecimal digits from the system's randomness
std::string LocalDay(int64_t when);      // YYYY-MM-DD in the board's time zone

// One row as a journal line (no line end) and back; false for a line that is not one.
std::string JournalLine(const DownloadRow& row);
bool ParseJournalLine(std::string_view line, DownloadRow& row);

// The schema's version 1 (for the migration's tests and nothing else).
extern const char* const kSchemaVersion1;

}  // namespace tarnwick
