// The real door keeping download records over a socket pair with real sz and
// rz: the rows of a ZMODEM success, a driver failure and a hang-up in the middle
// of a transfer; the daily limits by security level across two nodes; a row
// that waited in the journal while the database was locked, moved in by the
// next call; and the sysop's report of what was recorded.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/records.h"
#include "door/sqlite.h"
#include "support/door_harness.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;
using tarnwick::sql::Database;
using tarnwick::sql::Statement;

std::string ReadFileOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The exit status of `argv`, with its standard output and error in `out`.
int RunProgram(const std::vector<std::string>& argv, std::string& out) {
  std::string command;
  for (const std::string& a : argv) command += ShellQuoted(a) + " ";
  int status = 0;
  out = ShellOutput(command + "2>&1 </dev/null", &status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// sz as a sysop might run it without the sample's -q: it sums up on standard error.
constexpr char kTalkativeZmodem[] = "exec sz -e -- \"$1\"\n";

struct Row {
  int64_t started = 0, ended = 0;
  std::string board, user, file, path, protocol;
  int node = 0, status = 0;
  bool hung_up = false;
  int64_t size = -1, bytes = -1;
};

std::vector<Row> Rows(const std::string& db_path) {
  Database db(db_path, SQLITE_OPEN_READONLY);
  Statement s = db.Prepare(
      "SELECT started, ended, board, node, user_name, file_name, file_path, size, protocol, exit_status, hung_up,"
      " bytes FROM downloads ORDER BY id");
  std::vector<Row> rows;
  while (s.Step()) {
    Row r;
    r.started = s.Int(0);
    r.ended = s.Int(1);
    r.board = s.Text(2);
    r.node = static_cast<int>(s.Int(3));
    r.user = s.Text(4);
    r.file = s.Text(5);
    r.path = s.Text(6);
    r.size = s.IsNull(7) ? -1 : s.Int(7);
    r.protocol = s.Text(8);
    r.status = static_cast<int>(s.Int(9));
    r.hung_up = s.Int(10) != 0;
    r.bytes = s.IsNull(11) ? -1 : s.Int(11);
    rows.push_back(r);
  }
  return rows;
}

// A DOOR.SYS for `name` at `level` on `node`.
std::string DoorSysFor(const std::string& name, int level, int node) {
  std::vector<std::string> lines = LinesOf(DoorSysText(60));
  lines[3] = std::to_string(node);
  lines[9] = name;
  lines[14] = std::to_string(level);
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// The call's configuration with the records (and any limit lines) after the door's lines.
void UseRecords(DoorCall& call, const std::string& db, const std::string& more = "") {
  call.files.Write("tarnwick.cfg",
                   "DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\nRECORDS " + db + "\r\n" + more);
}

std::string ScratchDir() {
  char tmpl[] = "/tmp/records-e2e-XXXXXX";
  return mkdtemp(tmpl);
}

// Relays between the caller's end and a receiver run on a socket pair of its
// own; hangs up once `hang_up_after` bytes have come from the door (0: never).
// The receiver's exit status, -3 after a hang-up, -1 when it ran out of time.
int Receive(CallerEnd& caller, const std::string& dir, const std::vector<std::string>& argv, int ms,
            size_t hang_up_after = 0) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -2;
  pid_t pid = StartReceiver(sv[1], dir, argv);
  close(sv[1]);
  const auto end = SteadyClock::now() + std::chrono::milliseconds(ms);
  size_t from_door = 0;
  char buf[65536];
  for (;;) {
    if (hang_up_after > 0 && from_door >= hang_up_after) {
      caller.Close();
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(sv[0]);
      return -3;
    }
    pollfd fds[2] = {{caller.fd(), POLLIN, 0}, {sv[0], POLLIN, 0}};
    poll(fds, 2, 20);
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(caller.fd(), buf, sizeof buf);
      if (n > 0) {
        from_door += static_cast<size_t>(n);
        for (ssize_t at = 0; at < n;) {
          ssize_t w = write(sv[0], buf + at, static_cast<size_t>(n - at));
          if (w <= 0) break;
          at += w;
        }
      }
    }
    if (fds[1].revents & POLLIN) {
      ssize_t n = read(sv[0], buf, sizeof buf);
      if (n > 0) caller.Send(std::string_view(buf, static_cast<size_t>(n)));
    }
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      close(sv[0]);
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    if (SteadyClock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(sv[0]);
      return -1;
    }
  }
}

// To the protocol menu's answer: the list, file `number`, confirmed.
void ChooseFile(DoorCall& call, const std::string& number, const std::string& protocol) {
  ASSERT_TRUE(call.ToMainMenu());
  ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
  ASSERT_TRUE(call.Answer(number + "\r", kConfirmPrompt));
  ASSERT_TRUE(call.Answer("Y\r", kProtocolPrompt));
  ASSERT_TRUE(call.Answer(protocol + "\r", "Hit ^X several times to abort!"));
}

// At the file prompt: file `number` confirmed and sent with the quick driver,
// back at the main menu.
void QuickDownload(DoorCall& call, const std::string& number) {
  ASSERT_TRUE(call.Answer(number + "\r", kConfirmPrompt));
  ASSERT_TRUE(call.Answer("Y\r", kProtocolPrompt));
  ASSERT_TRUE(call.Answer("1\r", kContinuePrompt));
  ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
}

void QuitAfterTransfer(DoorCall& call) {
  ASSERT_TRUE(call.caller.WaitFor(kContinuePrompt, 20000));
  ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
}

TEST(RecordsE2e, RowsOfASuccessAFailureAndAHangUp) {
  for (const char* program : {"sz", "rz"})
    if (!HaveProgram(program)) GTEST_SKIP() << "lrzsz is not installed";
  const std::string scratch = ScratchDir();
  const std::string db = scratch + "/downloads.db";
  const std::string payload = PatternBytes(300 * 1024), big = PatternBytes(4 * 1024 * 1024);
  auto set_up = [&](DoorCall& call) {
    UseRecords(call, db);
    call.files.Write("files/small.bin", payload);
    call.files.Write("files/big.bin", big);
    call.files.Write("send.sh", ReadFileOf(std::string(TARNWICK_SOURCE_DIR) + "/examples/drivers/zmodem.sh"));
    call.files.Write("talk.sh", kTalkativeZmodem);
    call.files.Write("TARNWICK.DAT", CatalogueText({{"Zmodem", "sh send.sh"}, {"Zmodem-v", "sh talk.sh"}},
                                                    {{"SMALL.BIN", "Three hundred KB.", "-", "files/small.bin"},
                                                     {"BIG.BIN", "Four MB.", "-", "files/big.bin"}}));
  };
  const int64_t before = time(nullptr);
  {
    SCOPED_TRACE("a ZMODEM success");
    DoorCall call;
    set_up(call);
    ASSERT_NO_FATAL_FAILURE(ChooseFile(call, "1", "1"));
    const std::string inbox = call.files.dir() + "/inbox";
    std::filesystem::create_directories(inbox);
    EXPECT_EQ(Receive(call.caller, inbox, {"rz", "-q", "-y"}, 60000), 0);
    EXPECT_TRUE(call.files.Read("inbox/small.bin") == payload);
    ASSERT_NO_FATAL_FAILURE(QuitAfterTransfer(call));
  }
  {
    SCOPED_TRACE("a driver failure: the caller cancels");
    DoorCall call;
    set_up(call);
    ASSERT_NO_FATAL_FAILURE(ChooseFile(call, "1", "2"));
    // Once sz asks for a receiver (it drops what came before it started).
    ASSERT_TRUE(call.caller.WaitFor("**\x18" "B00", 10000));
    call.caller.Send(std::string(10, '\x18') + std::string(10, '\b'));
    ASSERT_NO_FATAL_FAILURE(QuitAfterTransfer(call));
  }
  {
    SCOPED_TRACE("a hang-up in the middle of the transfer");
    DoorCall call;
    set_up(call);
    ASSERT_NO_FATAL_FAILURE(ChooseFile(call, "2", "2"));
    const std::string inbox = call.files.dir() + "/inbox";
    std::filesystem::create_directories(inbox);
    EXPECT_EQ(Receive(call.caller, inbox, {"rz", "-q", "-y"}, 60000, 600 * 1024), -3);
    EXPECT_EQ(call.door.Wait(15000), 0);
  }
  std::vector<Row> rows = Rows(db);
  ASSERT_EQ(rows.size(), 3u);
  struct Expected {
    const char* file;
    const char* protocol;
    bool failed;
    bool hung_up;
    int64_t size;
  };
  const Expected expected[] = {{"SMALL.BIN", "Zmodem", false, false, static_cast<int64_t>(payload.size())},
                               {"SMALL.BIN", "Zmodem-v", true, false, static_cast<int64_t>(payload.size())},
                               {"BIG.BIN", "Zmodem-v", true, true, static_cast<int64_t>(big.size())}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].file + std::string(" by ") + expected[i].protocol);
    const Row& r = rows[i];
    EXPECT_EQ(r.board, "Test Board");
    EXPECT_EQ(r.node, 1);
    EXPECT_EQ(r.user, "Ada Caller");
    EXPECT_EQ(r.file, expected[i].file);
    EXPECT_EQ(r.protocol, expected[i].protocol);
    EXPECT_EQ(r.path, std::string("files/") + (i == 2 ? "big.bin" : "small.bin"));
    EXPECT_EQ(r.size, expected[i].size);
    EXPECT_EQ(r.status != 0, expected[i].failed) << "exit status " << r.status;
    EXPECT_EQ(r.hung_up, expected[i].hung_up);
    EXPECT_GE(r.started, before);
    EXPECT_GE(r.ended, r.started);
    EXPECT_LE(r.ended, time(nullptr));
  }
  // The quiet sample driver says nothing of its bytes: the size stands for them
  // after a success. The talkative one's own count stands after the hang-up.
  EXPECT_EQ(rows[0].bytes, static_cast<int64_t>(payload.size()));
  EXPECT_LT(rows[1].bytes, static_cast<int64_t>(payload.size()));
  EXPECT_GT(rows[2].bytes, 0);
  EXPECT_LT(rows[2].bytes, static_cast<int64_t>(big.size()));

  // The sysop's report of the three.
  std::string out;
  EXPECT_EQ(RunProgram({DoorBinaryOfThisBuild(), "--report", db}, out), 0) << out;
  EXPECT_NE(out.find("SMALL.BIN"), std::string::npos) << out;
  EXPECT_NE(out.find("Zmodem-v"), std::string::npos) << out;
  EXPECT_EQ(RunProgram({DoorBinaryOfThisBuild(), "--report", db, "--csv", "--since", "2000-01-01"}, out), 0);
  EXPECT_EQ(out.rfind("section,file,downloads,kilobytes\r\nfiles,SMALL.BIN,1,300\r\n", 0), 0u) << out;
  std::filesystem::remove_all(scratch);
}

// Auto-download records its transfer under the path the host named, unlimited.
TEST(RecordsE2e, AutoDownloadIsRecordedUnderTheNameTheHostGave) {
  const std::string scratch = ScratchDir();
  const std::string db = scratch + "/downloads.db";
  DoorCall call;
  UseRecords(call, db, "LIMIT 0 1 1\r\n");
  call.files.Write("files/readme.txt", std::string(5000, 'r'));
  call.options.args = {"tarnwick.cfg", "1", "files/readme.txt"};
  ASSERT_TRUE(call.Start());
  ASSERT_TRUE(call.caller.AnswerProbe());
  EXPECT_EQ(call.door.Wait(15000), 0);
  std::vector<Row> rows = Rows(db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].file, "readme.txt");
  EXPECT_EQ(rows[0].path, "files/readme.txt");
  EXPECT_EQ(rows[0].protocol, "Quick");
  EXPECT_EQ(rows[0].status, 0);
  EXPECT_EQ(rows[0].bytes, 5000);
  std::filesystem::remove_all(scratch);
}

TEST(RecordsE2e, TheReportRefusesWhatItCannotUse) {
  const std::string scratch = ScratchDir();
  std::string out;
  EXPECT_EQ(RunProgram({DoorBinaryOfThisBuild(), "--report", scratch + "/none.db"}, out), 1);
  EXPECT_NE(out.find("No such file"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(scratch + "/none.db")) << "a report makes no database";
  EXPECT_EQ(RunProgram({DoorBinaryOfThisBuild(), "--report", scratch + "/none.db", "--top"}, out), 2);
  EXPECT_NE(out.find("unknown option --top"), std::string::npos) << out;
  EXPECT_EQ(RunProgram({DoorBinaryOfThisBuild(), "--report", scratch + "/none.db", "--since", "May"}, out), 2);
  EXPECT_EQ(RunProgram({DoorBinaryOfThisBuild(), "--report"}, out), 2);
  // Asked for its usage, it gives it, and no complaint.
  EXPECT_EQ(RunProgram({DoorBinaryOfThisBuild(), "--report", "--help"}, out), 0);
  EXPECT_NE(out.find("usage: tarnwick --report DATABASE"), std::string::npos) << out;
  EXPECT_EQ(out.find("unknown option"), std::string::npos) << out;
  std::filesystem::remove_all(scratch);
}

TEST(RecordsE2e, DailyLimitsByLevelAcrossTwoNodes) {
  const std::string scratch = ScratchDir();
  const std::string db = scratch + "/downloads.db";
  const std::string limits = "LIMIT 10 1 0\r\nLIMIT 50 0 3\r\nLIMIT 100 0 0\r\n";
  auto set_up = [&](DoorCall& call, const std::string& name, int level, int node) {
    UseRecords(call, db, limits);
    call.files.Write("DOOR.SYS", DoorSysFor(name, level, node));
    call.files.Write("files/one.txt", std::string(1000, 'a'));
    call.files.Write("files/four.txt", std::string(4000, 'b'));
    call.files.Write("TARNWICK.DAT", CatalogueText({{"Quick", "sh quick.sh"}},
                                                    {{"ONE.TXT", "One KB.", "-", "files/one.txt"},
                                                     {"FOUR.TXT", "Four KB.", "-", "files/four.txt"}}));
  };
  // Level 10, one file a day: node 1 takes it while node 2's call is already on.
  DoorCall first, second;
  set_up(first, "Ada Caller", 10, 1);
  set_up(second, "ADA CALLER", 10, 2);
  ASSERT_TRUE(second.ToMainMenu());
  ASSERT_TRUE(first.ToMainMenu());
  ASSERT_TRUE(first.Answer("S\r", kFilePrompt));
  EXPECT_NE(first.caller.seen.find("Today: 1 of 1 file left."), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(QuickDownload(first, "1"));
  size_t mark = second.caller.seen.size();
  ASSERT_TRUE(second.Answer("S\r", kFilePrompt));
  EXPECT_NE(second.caller.seen.find("Today: 0 of 1 file left.", mark), std::string::npos);
  mark = second.caller.seen.size();
  ASSERT_TRUE(second.Answer("2\r", kFilePrompt));
  EXPECT_NE(second.caller.seen.find("Today's limit of 1 file is reached; please call again tomorrow.", mark),
            std::string::npos);
  EXPECT_EQ(second.caller.seen.find(kConfirmPrompt, mark), std::string::npos) << "no preview of a refused file";
  ASSERT_TRUE(second.Answer("Q\r", kMenuPrompt));
  ASSERT_TRUE(second.Answer("Q\r", "reloads."));
  ASSERT_TRUE(first.Answer("Q\r", "reloads."));

  // Level 50, three kilobytes a day: the four-KB file is refused, the one-KB file sent.
  DoorCall third;
  set_up(third, "Bo Berg", 50, 2);
  ASSERT_TRUE(third.ToMainMenu());
  ASSERT_TRUE(third.Answer("S\r", kFilePrompt));
  EXPECT_NE(third.caller.seen.find("Today: 3 of 3 KB left."), std::string::npos);
  mark = third.caller.seen.size();
  ASSERT_TRUE(third.Answer("2\r", kFilePrompt));
  EXPECT_NE(third.caller.seen.find("That file is 4 KB; only 3 KB are left for today.", mark), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(QuickDownload(third, "1"));
  ASSERT_TRUE(third.Answer("Q\r", "reloads."));

  // Level 100 has no limit: no "Today" line, and the file is sent.
  DoorCall fourth;
  set_up(fourth, "Cy Sysop", 100, 1);
  ASSERT_TRUE(fourth.ToMainMenu());
  ASSERT_TRUE(fourth.Answer("S\r", kFilePrompt));
  EXPECT_EQ(fourth.caller.seen.find("Today:"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(QuickDownload(fourth, "2"));
  ASSERT_TRUE(fourth.Answer("Q\r", "reloads."));
  for (DoorCall* call : {&first, &second, &third, &fourth}) EXPECT_EQ(call->door.Wait(10000), 0);

  std::vector<Row> rows = Rows(db);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].user + "/" + rows[0].file + "/" + std::to_string(rows[0].node), "Ada Caller/ONE.TXT/1");
  EXPECT_EQ(rows[1].user + "/" + rows[1].file + "/" + std::to_string(rows[1].node), "Bo Berg/ONE.TXT/2");
  EXPECT_EQ(rows[2].user + "/" + rows[2].file + "/" + std::to_string(rows[2].node), "Cy Sysop/FOUR.TXT/1");
  std::filesystem::remove_all(scratch);
}

// The extended area's batch: a row a file, and a batch past the day's limit refused whole.
TEST(RecordsE2e, ABatchIsARowAFileAndKeepsTheLimit) {
  const char kAreaPrompt[] = "#, 1,4-9 tags, [F]ind [N]ew [T]agged [D]ownload [R]elist [Q]uit: ";
  const std::string scratch = ScratchDir();
  const std::string db = scratch + "/downloads.db";
  DoorCall call;
  UseRecords(call, db, "EXTENDED\r\nLIMIT 0 3 0\r\n");
  call.files.Write("files/readme.txt", std::string(100, 'r'));
  call.files.Write("files/newuser.txt", std::string(200, 'n'));
  ASSERT_TRUE(call.ToMainMenu());
  ASSERT_TRUE(call.Answer("S\r", kAreaPrompt));
  EXPECT_NE(call.caller.seen.find("Today: 3 of 3 files left."), std::string::npos);
  ASSERT_TRUE(call.Answer("1,2\r", kAreaPrompt));
  ASSERT_TRUE(call.Answer("D\r", kProtocolPrompt));
  ASSERT_TRUE(call.Answer("1\r", kContinuePrompt));
  ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
  // One file is left today: a batch of two is refused in one line, and nothing runs.
  ASSERT_TRUE(call.Answer("S\r", kAreaPrompt));
  ASSERT_TRUE(call.Answer("1,2\r", kAreaPrompt));
  size_t mark = call.caller.seen.size();
  ASSERT_TRUE(call.Answer("D\r", kAreaPrompt));
  EXPECT_NE(call.caller.seen.find("That is 2 files; only 1 is left for today.", mark), std::string::npos);
  EXPECT_EQ(call.caller.seen.find(kProtocolPrompt, mark), std::string::npos);
  ASSERT_TRUE(call.Answer("Q\r", kMenuPrompt));
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
  std::vector<Row> rows = Rows(db);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].file + " " + std::to_string(rows[0].bytes), "README.TXT 100");
  EXPECT_EQ(rows[1].file + " " + std::to_string(rows[1].bytes), "NEWUSER.TXT 200");
  std::filesystem::remove_all(scratch);
}

TEST(RecordsE2e, ARowKeptInTheJournalWhileLockedIsInTheDatabaseAfterTheNextCall) {
  const std::string scratch = ScratchDir();
  const std::string db = scratch + "/downloads.db";
  Database lock;
  {
    // The database as another door holds it, longer than the busy time-out.
    tarnwick::DownloadRow seed;
    seed.key = tarnwick::NewRowKey();
    seed.day = tarnwick::LocalDay(time(nullptr));
    ASSERT_EQ(tarnwick::RecordDownload(db, seed), tarnwick::RowPlace::kDatabase);
    lock = Database(db, SQLITE_OPEN_READWRITE);
    lock.Exec("BEGIN EXCLUSIVE; DELETE FROM downloads;");
  }
  {
    DoorCall call;
    UseRecords(call, db);
    ASSERT_TRUE(call.ToMainMenu());
    ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
    ASSERT_TRUE(call.Answer("1\r", kConfirmPrompt));
    ASSERT_TRUE(call.Answer("Y\r", kProtocolPrompt));
    const auto start = SteadyClock::now();
    ASSERT_TRUE(call.Answer("1\r", kContinuePrompt));
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(5)) << "the caller waited on the records";
    ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
    ASSERT_TRUE(call.Answer("Q\r", "reloads."));
    EXPECT_EQ(call.door.Wait(10000), 0);
  }
  std::vector<tarnwick::DownloadRow> waiting;
  {
    std::vector<std::string> lines = LinesOf(ReadFileOf(db + ".journal"));
    ASSERT_EQ(lines.size(), 1u);
    tarnwick::DownloadRow r;
    ASSERT_TRUE(tarnwick::ParseJournalLine(lines[0], r));
    EXPECT_EQ(r.file_name, "README.TXT");
    EXPECT_EQ(r.user_name, "Ada Caller");
  }
  lock.Exec("ROLLBACK");
  lock.Close();
  {
    // The next call only looks in and leaves.
    DoorCall call;
    UseRecords(call, db);
    ASSERT_TRUE(call.ToMainMenu());
    ASSERT_TRUE(call.Answer("Q\r", "reloads."));
    EXPECT_EQ(call.door.Wait(10000), 0);
  }
  std::vector<Row> rows = Rows(db);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].file, "README.TXT");
  EXPECT_EQ(rows[1].status, 0);
  EXPECT_EQ(ReadFileOf(db + ".journal"), "");
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace kestrel::testing
