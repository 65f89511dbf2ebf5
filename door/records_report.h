#pragma once
// The sysop's report of the download records (`tarnwick --report DATABASE
// [--since DATE] [--csv]`): the most downloaded files, the callers with their
// files and kilobytes, the failed transfers with their exit statuses, and the
// downloads by day. The text fits 80 columns; the CSV is for spreadsheets.
// Names are CP437 text, as the door keeps them: shown as their glyphs, with
// every control character replaced, so no row can reach the sysop's terminal
// as a command.
//
// State owned here: none.
#include <string>
#include <string_view>

#include "door/sqlite.h"

namespace tarnwick {

struct ReportRequest {
  std::string db_path;     // as named, for the heading
  std::string since;       // YYYY-MM-DD, "" for every day
  bool csv = false;
  bool utf8 = true;        // the terminal shows UTF-8; else glyphs past ASCII are '?'
};

// The report of the rows in `db`.
std::string ReportText(sql::Database& db, const ReportRequest& request);
std::string ReportCsv(sql::Database& db, const ReportRequest& request);

// "2027-01-05" or "01-05-2027" as YYYY-MM-DD; false for anything else.
bool ParseReportDate(std::string_view text, std::string& iso);

// The words after "--report"; prints the report on standard output, the exit status.
int RunReport(int argc, char** argv);

}  // namespace tarnwick
