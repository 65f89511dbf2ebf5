// The sysop's report: four queries over the records, laid out as text or CSV.
#include "door/records_report.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "door/file_area.h"
#include "door/records.h"
#include "platform/link/utf8.h"
#include "platform/system/diagnostics.h"

namespace tarnwick {

using sql::Database;
using sql::SqliteError;
using sql::Statement;

namespace {

// Reads the arguments, opens the database and prints four tables: files, callers, failed transfers
// and days. Each query function fills a Table of plain string cells, and the two layouts share
// them: ReportText groups digits and fits the cells into fixed columns, while ReportCsv writes
// them in full for a spreadsheet. Cells are addressed by position, so a query's column order, its
// heads and the code that rewrites its rows must agree. RunReport ties it together and turns the
// outcome into an exit status.
constexpr int kTopFiles = 20;
constexpr int kFailedShown = 100;  // in the text; the CSV has them all

// ---- The four tables, the same for both forms ----

struct Table {
  const char* section;              // the CSV's first column
  std::vector<std::string> heads;
  std::vector<std::vector<std::string>> rows;
};

// A stored day (YYYY-MM-DD) the way the door prints dates, mm-dd-yyyy.
std::string DoorDate(const std::string& iso) {
  // Text of another length cannot be cut at these offsets and is shown as stored.
  if (iso.size() != 10) return iso;
  return iso.substr(5, 2) + "-" + iso.substr(8, 2) + "-" + iso.substr(0, 4);
}

// The buffer bounds the formats that may be passed: the longest used here, date and time with
// seconds, takes 19 characters for a four-digit year.
std::string LocalTime(int64_t when, const char* format) {
  time_t t = static_cast<time_t>(when);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Every query filters with day >= ?1, a comparison of text. It follows the calendar because days
// are stored year first, and an empty `since` sorts before any day, so it filters nothing out.
Statement Query(Database& db, const char* sql, const std::string& since) {
  Statement s = db.Prepare(sql);
  s.Bind(1, since);
  return s;
}

Table TopFiles(Database& db, const std::string& since, bool for_text) {
  Table t{"files", {"file", "downloads", "kilobytes"}, {}};
  // The bytes are summed before they are rounded up to kilobytes: two downloads of 1500 bytes
  // count as 3, where rounding each would give 4. coalesce covers a group whose bytes are all
  // NULL, for which sum gives NULL.
  Statement s = Query(db,
                      "SELECT file_name, count(*), coalesce(sum(bytes), 0) FROM downloads"
                      " WHERE day >= ?1 AND exit_status = 0 GROUP BY file_name"
                      " ORDER BY count(*) DESC, 3 DESC, file_name",
                      since);
  // The cut is made here and not in the SQL, so one query serves the text's 20 rows and the CSV's
  // full list.
  while (s.Step() && (!for_text || t.rows.size() < kTopFiles))
    t.rows.push_back({s.Text(0), std::to_string(s.Int(1)), std::to_string(KilobytesOf(s.Int(2)))});
  return t;
}

Table Callers(Database& db, const std::string& since) {
  Table t{"callers", {"caller", "alias", "files", "kilobytes", "failed"}, {}};
  // NOCASE joins spellings of a name that differ only in ASCII case into one caller, and
  // max(alias) picks one alias where the rows hold several. A comparison yields 0 or 1 in SQLite,
  // so summing it counts the matching rows. Bytes of failed transfers are left out of the
  // kilobytes.
  Statement s = Query(db,
                      "SELECT user_name, max(alias), sum(exit_status = 0),"
                      " coalesce(sum(CASE WHEN exit_status = 0 THEN bytes END), 0), sum(exit_status != 0)"
                      " FROM downloads WHERE day >= ?1 GROUP BY user_name COLLATE NOCASE"
                      " ORDER BY 4 DESC, 3 DESC, 1",
                      since);
  while (s.Step())
    t.rows.push_back({s.Text(0), s.Text(1), std::to_string(s.Int(2)), std::to_string(KilobytesOf(s.Int(3))),
                      std::to_string(s.Int(4))});
  return t;
}

// Newest first. `started` is kept as seconds for the text's own layout.
Table Failed(Database& db, const std::string& since) {
  Table t{"failed", {"started", "node", "caller", "file", "protocol", "exit_status", "hung_up"}, {}};
  // Any status but 0 is a failure, including the -1 of a driver that did not run. The id settles
  // the order of transfers that started in the same second.
  Statement s = Query(db,
                      "SELECT started, node, user_name, file_name, protocol, exit_status, hung_up FROM downloads"
                      " WHERE day >= ?1 AND exit_status != 0 ORDER BY started DESC, id DESC",
                      since);
  while (s.Step())
    t.rows.push_back({std::to_string(s.Int(0)), std::to_string(s.Int(1)), s.Text(2), s.Text(3), s.Text(4),
                      std::to_string(s.Int(5)), std::to_string(s.Int(6))});
  return t;
}

Table Days(Database& db, const std::string& since) {
  Table t{"days", {"day", "files", "kilobytes", "failed"}, {}};
  Statement s = Query(db,
                      "SELECT day, sum(exit_status = 0), coalesce(sum(CASE WHEN exit_status = 0 THEN bytes END), 0),"
                      " sum(exit_status != 0) FROM downloads WHERE day >= ?1 GROUP BY day ORDER BY day",
                      since);
  while (s.Step())
    t.rows.push_back({s.Text(0), std::to_string(s.Int(1)), std::to_string(KilobytesOf(s.Int(2))),
                      std::to_string(s.Int(3))});
  return t;
}

// ---- Text ----

// CP437 text as the sysop's terminal shows it, one column per byte: control
// characters are '?', bytes past ASCII their glyphs (or '?' without UTF-8).
std::string Shown(std::string_view cp437, bool utf8) {
  // Replacement works on single bytes before the conversion to UTF-8; done afterwards it would no
  // longer be one mark per column.
  std::string out;
  for (char c : cp437) {
    auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b == 0x7F || (b >= 0x80 && !utf8) ? '?' : c;
  }
  return utf8 ? kestrel::Cp437ToUtf8(out) : out;
}

// A cell of `width` columns: cut with "~" where the text is longer, then padded.
std::string Cell(std::string_view cp437, size_t width, bool utf8, bool right = false) {
  // Cutting and padding count CP437 bytes, which are columns; after Shown a glyph may take several
  // bytes. In 12 columns GAMEPACK1.ZIP, 13 long, becomes GAMEPACK1.Z~. The cut also keeps width -
  // text.size() from going below zero.
  std::string text(cp437.substr(0, width));
  if (cp437.size() > width && width > 0) text.back() = '~';
  std::string pad(width - text.size(), ' ');
  std::string shown = Shown(text, utf8);
  return right ? pad + shown : shown + pad;
}

struct Column {
  size_t width;
  bool right;
};

// Each column after two blanks: the widths of a table and its blanks add up to 80 or less.
void Lay(std::string& out, const std::vector<Column>& cols, const std::vector<std::string>& cells, bool utf8) {
  std::string line;
  // There must be at least as many cells as columns. The failed transfers use the full 80: widths
  // of 66 and seven gaps of 2, so widening one column there means narrowing another.
  for (size_t i = 0; i < cols.size(); ++i) line += "  " + Cell(cells[i], cols[i].width, utf8, cols[i].right);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out += line + "\n";
}

void Rule(std::string& out, const std::vector<Column>& cols) {
  std::vector<std::string> dashes;
  for (const Column& c : cols) dashes.push_back(std::string(c.width, '-'));
  // Going through Lay keeps the dashes under the same gaps and widths as the heads.
  Lay(out, cols, dashes, false);
}

void Section(std::string& out, const char* title, const std::vector<Column>& cols,
             const std::vector<std::string>& heads, const std::vector<std::vector<std::string>>& rows, bool utf8) {
  out += "\n";
  out += title;
  out += "\n";
  if (rows.empty()) {
    out += "  (none)\n";
    return;
  }
  Lay(out, cols, heads, utf8);
  Rule(out, cols);
  for (const auto& row : rows) Lay(out, cols, row, utf8);
}

// Takes only cells made by std::to_string, since stoll throws on text that is not a number.
std::string GroupedText(const std::string& n) { return GroupedDigits(std::stoll(n)); }

// ---- CSV ----

// RFC 4180 quoting; a cell a spreadsheet would take for a formula (a caller may
// be named "=..." as easily as anything) is kept as text with a leading quote.
std::string CsvCell(const std::string& cp437) {
  std::string text = Shown(cp437, true);
  // A minus followed by a digit is let through, so an exit status of -1 stays a number, while a
  // name such as =SUM(A1) becomes '=SUM(A1).
  if (!text.empty() && std::strchr("=+-@", text[0]) && !(text[0] == '-' && text.size() > 1 && isdigit(text[1])))
    text = "'" + text;
  // Line ends need no test here, because Shown has already turned control characters into '?'.
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void CsvTable(std::string& out, const Table& t) {
  // A blank line separates a table from the one before it; each has its own heads.
  if (!out.empty()) out += "\r\n";
  out += "section";
  for (const std::string& h : t.heads) {
    out += ',';
    out += h;
  }
  out += "\r\n";
  for (const auto& row : t.rows) {
    out += t.section;
    for (const std::string& cell : row) {
      out += ',';
      out += CsvCell(cell);
    }
    out += "\r\n";
  }
}

constexpr char kUsage[] =
    "usage: tarnwick --report DATABASE [--since DATE] [--csv]\n"
    "  DATABASE      the download records the door configuration names\n"
    "  --since DATE  only the downloads of DATE and after (YYYY-MM-DD or MM-DD-YYYY)\n"
    "  --csv         comma-separated tables for a spreadsheet\n";

}  // namespace

bool ParseReportDate(std::string_view text, std::string& iso) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  const std::string s(text);
  if (s.size() != 10) return false;
  // The trailing %c catches leftovers: exactly 3 conversions mean the text ended with the last
  // number. A month-first date fails here, since its third number stops after two digits of the
  // year and %c takes the next, giving 4. The second pattern then sets all three values anew.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3 && s[4] == '-') {
  } else if (std::sscanf(s.c_str(), "%2d-%2d-%4d%c", &m, &d, &y, &tail) == 3 && s[2] == '-') {
  } else {
    return false;
  }
  // sscanf also accepts blanks and plus signs before a number, which this refuses. A doubled
  // hyphen still passes as a negative number and falls to the range test below.
  for (char c : s)
    if (c != '-' && (c < '0' || c > '9')) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays. February is allowed 29 here, and the next line
  // takes that day back outside leap years: 1900 is refused, 2000 accepted.
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  // Both input forms end up year first, as the queries' comparison needs; a refused date leaves
  // `iso` as it was.
  iso = buf;
  return true;
}

std::string ReportText(Database& db, const ReportRequest& rq) {
  const bool u = rq.utf8;
  // The path is the system's text, not CP437: only its controls are replaced.
  std::string out = "Downloads recorded in " + kestrel::OneLine(rq.db_path);
  out += rq.since.empty() ? ", every day\n" : " since " + DoorDate(rq.since) + "\n";

  Table files = TopFiles(db, rq.since, true);
  // The braces build a complete new row before the assignment, so reading r on the right is sound.
  for (auto& r : files.rows) r = {r[0], GroupedText(r[1]), GroupedText(r[2])};
  Section(out, "Most downloaded files", {{44, false}, {10, true}, {12, true}},
          {"File", "Downloads", "Kilobytes"}, files.rows, u);

  Table callers = Callers(db, rq.since);
  for (auto& r : callers.rows) r = {r[0], r[1], GroupedText(r[2]), GroupedText(r[3]), GroupedText(r[4])};
  Section(out, "Callers", {{25, false}, {17, false}, {7, true}, {11, true}, {6, true}},
          {"Caller", "Alias", "Files", "Kilobytes", "Failed"}, callers.rows, u);

  Table failed = Failed(db, rq.since);
  // Counted before the resize, for the note below the table. The rows are newest first, so the
  // resize drops the oldest: of 130 failures 100 are shown and the note says 30.
  const size_t all_failed = failed.rows.size();
  if (failed.rows.size() > kFailedShown) failed.rows.resize(kFailedShown);
  for (auto& r : failed.rows)
    r = {LocalTime(std::stoll(r[0]), "%m-%d-%Y %H:%M"), r[1], r[2], r[3], r[4], r[5] == "-1" ? "-" : r[5],
         r[6] != "0" ? "yes" : ""};
  // Exit "-": the driver never ran.
  Section(out, "Failed transfers (newest first)",
          {{16, false}, {4, true}, {15, false}, {12, false}, {8, false}, {4, true}, {7, false}},
          {"Started", "Node", "Caller", "File", "Protocol", "Exit", "Hung up"}, failed.rows, u);
  if (all_failed > failed.rows.size())
    out += "  (" + GroupedDigits(static_cast<int64_t>(all_failed - failed.rows.size())) +
           " older ones not shown: --since or --csv shows them)\n";

  Table days = Days(db, rq.since);
  for (auto& r : days.rows) r = {DoorDate(r[0]), GroupedText(r[1]), GroupedText(r[2]), GroupedText(r[3])};
  Section(out, "Downloads by day", {{10, false}, {8, true}, {12, true}, {8, true}},
          {"Date", "Files", "Kilobytes", "Failed"}, days.rows, u);
  return out;
}

std::string ReportCsv(Database& db, const ReportRequest& rq) {
  std::string out;
  CsvTable(out, TopFiles(db, rq.since, false));
  CsvTable(out, Callers(db, rq.since));
  Table failed = Failed(db, rq.since);
  // Unlike the text, the CSV keeps the year first and the seconds, so the column sorts correctly
  // even as text. Its numbers stay ungrouped.
  for (auto& r : failed.rows) r[0] = LocalTime(std::stoll(r[0]), "%Y-%m-%d %H:%M:%S");
  CsvTable(out, failed);
  CsvTable(out, Days(db, rq.since));
  return out;
}

int RunReport(int argc, char** argv) {
  ReportRequest rq;
  // Starts at 0, so argv must hold only the report's own arguments, without the program's name.
  // Exit status 2 means wrong usage, 1 a failure to read or write.
  for (int i = 0; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "-h" || word == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (word == "--csv") {
      rq.csv = true;
    } else if (word == "--since") {
      if (i + 1 >= argc || !ParseReportDate(argv[i + 1], rq.since)) {
        std::fprintf(stderr, "tarnwick --report: --since needs a date, YYYY-MM-DD or MM-DD-YYYY%s%s\n",
                     i + 1 < argc ? ", not " : "", i + 1 < argc ? kestrel::OneLine(argv[i + 1]).c_str() : "");
        return 2;
      }
      ++i;
    } else if (!word.empty() && word[0] == '-') {
      std::fprintf(stderr, "tarnwick --report: unknown option %s\n%s", kestrel::OneLine(argv[i]).c_str(), kUsage);
      return 2;
    } else if (rq.db_path.empty()) {
      rq.db_path = argv[i];
    } else {
      std::fprintf(stderr, "tarnwick --report: one database only\n%s", kUsage);
      return 2;
    }
  }
  if (rq.db_path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A program starts in the "C" locale, so nl_langinfo would not report the terminal's character
  // set without this. Only the text report depends on it; CsvCell always produces UTF-8.
  std::setlocale(LC_CTYPE, "");
  rq.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  try {
    struct stat st {};
    // A missing file ends here with the system's own reason, before anything tries to open it.
    if (stat(rq.db_path.c_str(), &st) != 0) throw SqliteError(SQLITE_CANTOPEN, std::strerror(errno));
    Database db;
    try {
      // This is the opening that writes: it updates the schema and moves waiting journal rows in,
      // so they are counted.
      db = OpenRecords(rq.db_path, false);
    } catch (const SqliteError& e) {
      // A sysop who may only read the records still gets the report of what is there.
      if (e.primary() != SQLITE_READONLY && e.primary() != SQLITE_CANTOPEN && e.primary() != SQLITE_PERM) throw;
      // This skips what OpenRecords does, so rows still in the journal are not in the report and
      // the busy time-out has to be set by hand.
      db = Database(rq.db_path, SQLITE_OPEN_READONLY);
      db.BusyTimeout(kBusyTimeoutMs);
      // The queries are written for this schema, and a read-only connection cannot bring an older
      // one forward. The first error's code and message are kept, with the remedy added.
      if (std::stoi(db.Value("PRAGMA user_version")) != kSchemaVersion)
        throw SqliteError(e.code, std::string(e.what()) + "; run the report as the records' owner once");
    }
    // The whole report is built before any of it is printed, so a database error midway leaves no
    // partial output.
    const std::string text = rq.csv ? ReportCsv(db, rq) : ReportText(db, rq);
    std::fwrite(text.data(), 1, text.size(), stdout);
  } catch (const SqliteError& e) {
    std::fprintf(stderr, "tarnwick --report: cannot read the download records %s: %s\n",
                 kestrel::OneLine(rq.db_path).c_str(), e.what());
    return 1;
  }
  // Output may still sit in the stdio buffer; flushing here lets a failed write, such as on a full
  // disk, show in the exit status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace tarnwick
