// What the download records cost a call, on a database of a board's years
// (100,000 rows by 2,000 callers): the row written at a transfer's end, the
// day's count before the list, and the sysop's text report. The first two are
// what a caller waits for; they must stay a few milliseconds however large the
// records grow.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "door/records.h"
#include "door/records_report.h"
#include "door/sqlite.h"

namespace tarnwick {
namespace {

constexpr int kRows = 100000;
constexpr int64_t kFirstDay = 1767225600;  // 01-01-2026

DownloadRow RowOf(int i) {
  DownloadRow r;
  r.key = std::string("bench-") + std::to_string(i);
  r.started = kFirstDay + static_cast<int64_t>(i) * 300;
  r.ended = r.started + 60;
  r.day = LocalDay(r.started);
  r.board = "Harbour BBS";
  r.node = i % 50 + 1;
  r.user_name = std::string("CALLER ") + std::to_string(i % 2000);
  r.file_name = std::string("FILE") + std::to_string(i % 700) + ".ZIP";
  r.file_path = "/srv/files/" + r.file_name;
  r.size = 100000 + i % 5000;
  r.protocol = "Zmodem";
  r.exit_status = i % 17 == 0 ? 1 : 0;
  r.bytes = r.size;
  return r;
}

// The database, filled once for every benchmark of the run.
const std::string& Filled() {
  // Kept past the end of the run, for the clean-up that runs then.
  static const std::string& path = *new std::string([] {
    char tmpl[] = "/tmp/bench-records-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string db = dir + "/downloads.db";
    RecordDownload(db, RowOf(0));
    sql::Database d(db, SQLITE_OPEN_READWRITE);
    sql::Transaction t(d);
    sql::Statement insert = d.Prepare(
        "INSERT INTO downloads (row_key, started, ended, day, board, node, user_name, alias, file_name,"
        " file_path, size, protocol, exit_status, hung_up, bytes)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '', ?8, ?9, ?10, ?11, ?12, 0, ?13)");
    for (int i = 1; i < kRows; ++i) {
      const DownloadRow r = RowOf(i);
      insert.Reset();
      insert.Bind(1, r.key).Bind(2, r.started).Bind(3, r.ended).Bind(4, r.day).Bind(5, r.board);
      insert.Bind(6, int64_t{r.node}).Bind(7, r.user_name).Bind(8, r.file_name).Bind(9, r.file_path);
      insert.Bind(10, r.size).Bind(11, r.protocol).Bind(12, int64_t{r.exit_status}).Bind(13, r.bytes);
      insert.Step();
    }
    t.Commit();
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); });
    return db;
  }());
  return path;
}

void BM_RowAtATransfersEnd(benchmark::State& state) {
  const std::string& db = Filled();
  int i = kRows;
  for (auto _ : state) benchmark::DoNotOptimize(RecordDownload(db, RowOf(i++)));
}
BENCHMARK(BM_RowAtATransfersEnd)->Unit(benchmark::kMillisecond);

void BM_TheDaysCountBeforeTheList(benchmark::State& state) {
  const std::string& db = Filled();
  const DownloadRow r = RowOf(kRows / 2);
  for (auto _ : state) benchmark::DoNotOptimize(UsageOfDay(db, r.board, r.user_name, r.day));
}
BENCHMARK(BM_TheDaysCountBeforeTheList)->Unit(benchmark::kMillisecond);

void BM_TheSysopsReport(benchmark::State& state) {
  const std::string& db = Filled();
  sql::Database d = OpenRecords(db);
  for (auto _ : state) benchmark::DoNotOptimize(ReportText(d, {db, "", false, true}));
}
BENCHMARK(BM_TheSysopsReport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
