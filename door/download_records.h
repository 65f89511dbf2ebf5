#pragma once
// The door's use of the download records: the settings lines of the door
// configuration that name the database and the daily limits, the row written
// at each transfer's end, and the limits told and kept before a file is chosen.
// None of it is there unless the sysop names a database; no fault of the
// records ends a call or keeps the caller waiting past the busy time-out.
//
// State owned here (`records_settings`): the database's path and the limits
// the configuration set, for the run.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/records.h"

namespace tarnwick {

// One "LIMIT LEVEL FILES KILOBYTES" line: callers of LEVEL and above, up to the
// next level listed, may take FILES files and KILOBYTES KB a day (0: no limit of
// that kind).
struct LevelLimit {
  int level = 0;
  int files = 0;
  int64_t kilobytes = 0;
};

struct RecordsSettings {
  std::string db_path;              // "RECORDS PATH"; "" keeps no records
  std::vector<LevelLimit> limits;   // by level, lowest first
};
extern RecordsSettings records_settings;

// Takes one line of the door configuration after the door log's; true when it
// was a records line. `problem` names what is wrong with one that cannot be used.
bool TakeRecordsLine(std::string_view line, std::string& problem);

// The limit of a caller of `level`: the line of the highest level at or below
// it, the lowest line for a caller below them all; nullptr when none is set.
const LevelLimit* LimitForLevel(const std::vector<LevelLimit>& limits, int level);
// "Today: 3 of 10 files, 4,200 of 10,000 KB left." (each part only when limited).
std::string TodayText(const LevelLimit& limit, const DayUsage& used);
// The one line that refuses `files` files of `bytes` bytes in all, "" when they may be sent.
std::string LimitRefusal(const LevelLimit& limit, const DayUsage& used, int files, int64_t bytes);

// What a transfer sends, as the catalogue names it.
struct TransferTarget {
  std::string file_name, file_path, protocol;
};
// The moment a driver run starts, what it sends (one file, or a batch in one
// run) and each file's size then (-1: not to be had).
struct TransferStart {
  int64_t started = 0;
  std::vector<TransferTarget> targets;
  std::vector<int64_t> sizes;
};
TransferStart StartOfTransfer(std::vector<TransferTarget> targets);
// A row for each file of the run, from the caller record, the driver's exit
// status and its closing lines (their byte count only where the run sent one
// file), and whether the caller is gone; written when records are kept.
void RecordTransferEnd(const TransferStart& start, int exit_status);
// The size of the regular file at `path`; -1 when there is none to be had.
int64_t FileSize(const std::string& path);

// For the caller now: the limit in force and the day's use so far; false when
// no limit applies (no records, or none for the caller's level).
bool CallersLimitToday(LevelLimit& limit, DayUsage& used);
// The "Today" line for the caller now; "" when no limit applies.
std::string DailyLimitLine();
// The one line refusing the files at `paths` (one, or a batch) to the caller
// now; "" when they may be sent.
std::string DailyLimitRefusal(const std::vector<std::string>& paths);

// At the call's start: rows waiting in the journal are moved in (a fault is told
// and costs the call nothing).
void MoveWaitingRowsIn();

void ResetRecordsSettings();  // tests

}  // namespace tarnwick
