// The door's settings for the records, the row at a transfer's end, the daily limits.
#include "door/download_records.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "door/file_area.h"
#include "dropfiles/caller_record.h"
#include "platform/attach/programs.h"
#include "platform/link/caller_presence.h"
#include "platform/link/serial_kit.h"
#include "platform/system/diagnostics.h"

namespace tarnwick {

using namespace kestrel;

// Keeps a row for each file a transfer sends and turns the sysop's daily limits into the lines a
// caller reads. TakeRecordsLine fills this shared variable from the configuration at start-up, and
// the functions around a transfer only read it. Before a transfer CallersLimitToday brings
// together the caller's level, the limits and the day's use, and TodayText or LimitRefusal words
// the answer. StartOfTransfer has to run before the driver, and its result goes to
// RecordTransferEnd afterwards. With no database path set no row is written and no limit applies,
// even where LIMIT lines were read.
RecordsSettings records_settings;

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The first word of `line` (upper-cased) and the rest, trimmed.
std::pair<std::string, std::string_view> FirstWord(std::string_view line) {
  line = Trimmed(line);
  size_t end = line.find_first_of(" \t");
  std::string word(line.substr(0, end));
  // Only the first word changes case; the rest keeps its own, since a database path on Linux is
  // case-sensitive.
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The rest is a view into the caller's line and is good only as long as that line's text is.
  return {word, end == std::string_view::npos ? std::string_view() : Trimmed(line.substr(end))};
}

bool Number(std::string_view text, int64_t& v) {
  // At most twelve digits keeps strtoll far from overflow, and refusing all but digits keeps out
  // signs, so a value taken is never negative.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  v = std::strtoll(std::string(text).c_str(), nullptr, 10);
  return true;
}

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace

bool TakeRecordsLine(std::string_view line, std::string& problem) {
  // An unrelated line thus leaves `problem` empty, and a line that is taken with `problem` still
  // empty is one that was put into force.
  problem.clear();
  auto [word, rest] = FirstWord(line);
  if (word == "RECORDS") {
    if (rest.empty() || rest.front() != '/') {
      problem = "RECORDS wants the database's full path (RECORDS /var/lib/tarnwick/downloads.db)";
      return true;
    }
    records_settings.db_path = std::string(rest);
    return true;
  }
  if (word != "LIMIT") return false;
  int64_t values[3];
  std::string_view left = rest;
  for (int64_t& v : values) {
    auto [w, after] = FirstWord(left);
    if (!Number(w, v)) {
      problem = "LIMIT wants three numbers: the security level, files a day and kilobytes a day (0: no limit)";
      return true;
    }
    left = after;
  }
  // The bounds are tested before the casts to int below. The kilobytes stay 64 bits wide and are
  // bounded only by Number's twelve digits. Anything after the third number spoils the line.
  if (!left.empty() || values[0] > 65535 || values[1] > 1000000) {
    problem = "LIMIT wants three numbers: the security level, files a day and kilobytes a day (0: no limit)";
    return true;
  }
  LevelLimit limit{static_cast<int>(values[0]), static_cast<int>(values[1]), values[2]};
  auto& limits = records_settings.limits;
  // A level listed again takes its later line.
  std::erase_if(limits, [&](const LevelLimit& l) { return l.level == limit.level; });
  // Keeps the levels ascending, the order LimitForLevel's scan relies on: with 10 and 50 listed, a
  // line for 30 goes between them.
  limits.insert(std::upper_bound(limits.begin(), limits.end(), limit,
                                 [](const LevelLimit& a, const LevelLimit& b) { return a.level < b.level; }),
                limit);
  return true;
}

const LevelLimit* LimitForLevel(const std::vector<LevelLimit>& limits, int level) {
  if (limits.empty()) return nullptr;
  // Starting from the lowest line covers a caller below every level. With lines for 10, 50 and
  // 100, level 60 ends on 50 and level 5 stays on 10. The pointer goes into `limits`, so it must
  // not be kept across a change to the list.
  const LevelLimit* found = &limits.front();
  for (const LevelLimit& l : limits)
    if (l.level <= level) found = &l;
  return found;
}

std::string TodayText(const LevelLimit& limit, const DayUsage& used) {
  std::string parts;
  // Use can stand above the limit, so what is left is held at 0 and never shown negative: 10 files
  // allowed and 7 used gives "3 of 10 files".
  if (limit.files > 0)
    parts = GroupedDigits(std::max(0, limit.files - used.files)) + " of " + GroupedDigits(limit.files) +
            (limit.files == 1 ? " file" : " files");
  if (limit.kilobytes > 0) {
    if (!parts.empty()) parts += ", ";
    parts += GroupedDigits(std::max<int64_t>(0, limit.kilobytes - KilobytesOf(used.bytes))) + " of " +
             GroupedDigits(limit.kilobytes) + " KB";
  }
  return parts.empty() ? "" : "Today: " + parts + " left.";
}

std::string LimitRefusal(const LevelLimit& limit, const DayUsage& used, int files, int64_t bytes) {
  const std::string limit_files = GroupedDigits(limit.files) + (limit.files == 1 ? " file" : " files");
  if (limit.files > 0 && used.files >= limit.files)
    return "Today's limit of " + limit_files + " is reached; please call again tomorrow.";
  // With 10 allowed and 8 used, a batch of 3 makes 11 and is refused with "only 2 are left". A
  // single file cannot get here, as the test above has left room for at least one, so the plural
  // "files" always fits.
  if (limit.files > 0 && used.files + files > limit.files)
    return "That is " + GroupedDigits(files) + " files; only " + GroupedDigits(limit.files - used.files) +
           (limit.files - used.files == 1 ? " is" : " are") + " left for today.";
  if (limit.kilobytes > 0) {
    const int64_t left = std::max<int64_t>(0, limit.kilobytes - KilobytesOf(used.bytes));
    if (KilobytesOf(bytes) > left)
      return std::string(files == 1 ? "That file is " : "Those files are ") + GroupedDigits(KilobytesOf(bytes)) +
             " KB; only " + GroupedDigits(left) + " KB are left for today.";
  }
  return "";
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  // stat follows a symbolic link, so a link to a regular file gives the target's size, while a
  // directory or device gives -1.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

TransferStart StartOfTransfer(std::vector<TransferTarget> targets) {
  TransferStart start;
  start.started = Now();
  // The sizes are taken while `targets` still holds the paths, before the move below empties it.
  // sizes[i] belongs to targets[i], which RecordTransferEnd counts on.
  for (const TransferTarget& t : targets) start.sizes.push_back(FileSize(t.file_path));
  start.targets = std::move(targets);
  return start;
}

void RecordTransferEnd(const TransferStart& start, int exit_status) {
  if (records_settings.db_path.empty()) return;
  // The carrier is looked at only while the link is open, so a local call is not taken for a lost
  // one.
  const bool hung_up = HangupNoted() || (LinkIsOpen() && CarrierLost());
  // A driver's count covers its whole run: it is a file's only when the run sent one.
  const int64_t reported = start.targets.size() == 1 ? ReportedBytes(DriverClosingLines()) : -1;
  for (size_t i = 0; i < start.targets.size(); ++i) {
    const TransferTarget& target = start.targets[i];
    DownloadRow row;
    row.key = NewRowKey();
    row.started = start.started;
    row.ended = Now();
    // The day is that of the start: a transfer from 23:50 to 00:10 counts against the day it
    // began.
    row.day = LocalDay(start.started);
    row.board = fw.board_name;
    row.node = caller.node_number;
    row.user_name = caller.user_name;
    row.alias = caller.alias;
    row.file_name = target.file_name;
    row.file_path = target.file_path;
    row.size = start.sizes[i];
    row.protocol = target.protocol;
    row.exit_status = exit_status;
    row.hung_up = hung_up;
    row.bytes = BytesOfTransfer(reported, exit_status, row.size);
    RecordDownload(records_settings.db_path, row);
  }
}

bool CallersLimitToday(LevelLimit& limit, DayUsage& used) {
  if (records_settings.db_path.empty()) return false;
  const LevelLimit* l = LimitForLevel(records_settings.limits, caller.security_level);
  // A line with both numbers 0 lifts the limits for its levels: after "LIMIT 100 0 0" callers of
  // 100 and above have none, up to the next level listed.
  if (!l || (l->files == 0 && l->kilobytes == 0)) return false;
  limit = *l;
  // Use is looked up by board, user name and local day, the same values RecordTransferEnd puts in
  // a row. `limit` and `used` are set only when the function returns true.
  used = UsageOfDay(records_settings.db_path, fw.board_name, caller.user_name, LocalDay(Now()));
  return true;
}

std::string DailyLimitLine() {
  LevelLimit limit;
  DayUsage used;
  return CallersLimitToday(limit, used) ? TodayText(limit, used) : "";
}

std::string DailyLimitRefusal(const std::vector<std::string>& paths) {
  LevelLimit limit;
  DayUsage used;
  if (!CallersLimitToday(limit, used)) return "";
  int64_t bytes = 0;
  // A file that cannot be had adds no bytes, as its -1 would otherwise lower the sum, but it still
  // counts as one of the files.
  for (const std::string& path : paths) bytes += std::max<int64_t>(0, FileSize(path));
  return LimitRefusal(limit, used, static_cast<int>(paths.size()), bytes);
}

void MoveWaitingRowsIn() {
  if (records_settings.db_path.empty()) return;
  try {
    // Opened only for what opening does to the waiting rows; nothing of the result is kept. A
    // database error is told to the sysop and the call goes on.
    OpenRecords(records_settings.db_path);
  } catch (const sql::SqliteError& e) {
    Diagnose("download records " + records_settings.db_path + " cannot be opened: " + e.what());
  }
}

void ResetRecordsSettings() { records_settings = RecordsSettings{}; }

}  // namespace tarnwick
