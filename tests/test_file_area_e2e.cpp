// The extended file area through the real door over a socket pair, read on a
// model of the caller's screen: sizes and dates on the list, the preview
// without the path, the find, the new files against DOOR.SYS's last call,
// tagging and the tagged files, batches through a driver that takes several
// files and through one that takes one (real rz receiving each file), and a
// hang-up part way through a batch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/text_screen.h"
#include "support/door_harness.h"
#include "support/telnet_connection.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

const char kAreaPrompt[] = "#, 1,4-9 tags, [F]ind [N]ew [T]agged [D]ownload [R]elist [Q]uit: ";
const char kFindPrompt[] = "Find words, or a name pattern such as *.ZIP (Enter goes back): ";
const char kTaggedPrompt[] = "# to drop (1,4-9 too), [D]ownload them, Enter goes back: ";

std::string ReadSource(const std::string& relative) {
  std::ifstream f(std::string(TARNWICK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

time_t Utc(int year, int month, int day) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  return timegm(&tm);
}

// A file's bytes, told apart by its number, of about `size` bytes.
std::string Bytes(int n, size_t size) {
  return PatternBytes(size, static_cast<uint32_t>(n));
}

// Its exit status, or -1 when it ran past `ms` (then killed).
int Finish(pid_t pid, int ms) { return EndOf(pid, SteadyClock::now() + std::chrono::milliseconds(ms)); }

// A call with the extended area turned on, twelve files under files/ (entry 7's
// file missing), the protocols given.
using Protocols = std::vector<std::pair<std::string, std::string>>;

class AreaCall {
 public:
  explicit AreaCall(const Protocols& protocols,
                    const std::string& last_call = "12/20/26") {
    call.files.Write("tarnwick.cfg", "DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\nEXTENDED\r\n");
    std::string doorsys = DoorSysText(60);
    doorsys.replace(doorsys.find("03/14/93"), 8, last_call);
    call.files.Write("DOOR.SYS", doorsys);
    call.Env("TZ", "UTC");
    std::vector<std::vector<std::string>> entries;
    for (int i = 1; i <= 12; ++i) {
      const std::string name = i == 3 ? "GALAXY.ZIP" : i == 5 ? "STARS.TXT" : "FILE" + std::to_string(i) + ".BIN";
      const std::string first = i == 3   ? "Galaxy Raiders v2.1: reach the stars"
                                : i == 5 ? "Star charts for raiders of the night sky"
                                         : "File number " + std::to_string(i);
      entries.push_back({name, first, i == 5 ? "- maps, raiders welcome" : "-", "files/f" + std::to_string(i)});
      if (i == 7) continue;
      payload[i] = Bytes(i, 1000 * static_cast<size_t>(i) + 234);
      call.files.Write("files/f" + std::to_string(i), payload[i]);
      // Entries 1 and 2 before the last call; the others after it.
      const time_t when = i <= 2 ? Utc(2026, 12, 1) : Utc(2026, 12, 24);
      const struct timespec times[2] = {{when, 0}, {when, 0}};
      utimensat(AT_FDCWD, (call.files.dir() + "/files/f" + std::to_string(i)).c_str(), times, 0);
    }
    call.files.Write("TARNWICK.DAT", CatalogueText(protocols, entries));
  }

  // The caller's screen as the door has painted it so far.
  TextScreen Screen() const { return ScreenOf(call.caller.seen); }
  std::string Row(int row) const { return RowText(Screen(), row); }
  // The first row holding `text`, 0 when none does.
  int RowWith(const std::string& text) const {
    const TextScreen screen = Screen();
    for (int row = 1; row <= 25; ++row)
      if (RowText(screen, row).find(text) != std::string::npos) return row;
    return 0;
  }

  // Every row, for a failure's message.
  std::string Dump() const {
    const TextScreen screen = Screen();
    std::string out;
    for (int row = 1; row <= 25; ++row) out += std::to_string(row) + ": " + RowText(screen, row) + "\n";
    return out;
  }

  DoorCall call;
  std::string payload[13];
};

TEST(FileArea, SizesAndDatesOnTheListAndThePreviewWithoutThePath) {
  AreaCall area(Protocols{{"Zmodem", "sh send.sh"}});
  ASSERT_TRUE(area.call.ToMainMenu());
  ASSERT_TRUE(area.call.Answer("S\r", "[Q]uit: "));
  // Each name line ends in the size and date, clear of the last column.
  EXPECT_EQ(area.Row(2), "[ 1] FILE1.BIN" + std::string(79 - 14 - 25, ' ') + "        1,234  12-01-2026");
  EXPECT_EQ(area.Row(3), "File number 1");
  const int seven = area.RowWith("[ 7] FILE7.BIN");
  ASSERT_GT(seven, 0);
  EXPECT_EQ(area.Row(seven).substr(54), "    not there");
  EXPECT_NE(area.RowWith("More: Enter, #, 1,4-9 tags, [F]ind [N]ew [T]agged [D]ownload [Q]uit:"), 0) << area.Dump();
  for (int row = 1; row <= 23; ++row) EXPECT_LE(area.Row(row).size(), 79u) << row;

  ASSERT_TRUE(area.call.Answer("5\r", kConfirmPrompt));
  const int name = area.RowWith("STARS.TXT");
  ASSERT_GT(name, 0);
  EXPECT_EQ(area.Row(name + 1), "Star charts for raiders of the night sky");
  EXPECT_EQ(area.Row(name + 2), "- maps, raiders welcome");
  EXPECT_EQ(area.Row(name + 3), "5,234 bytes, 12-24-2026");
  EXPECT_EQ(area.RowWith("files/f5"), 0) << "the server's path is not shown";
  ASSERT_TRUE(area.call.Answer("N\r", "[Q]uit: "));
  ASSERT_TRUE(area.call.Answer("7\r", kConfirmPrompt));
  EXPECT_NE(area.RowWith("Not on the board's disk just now."), 0);
  const int lone = area.RowWith("FILE7.BIN");
  EXPECT_EQ(area.Row(lone + 2), "") << "a lone \"-\" is not shown";
  ASSERT_TRUE(area.call.Answer("N\r", "[Q]uit: "));
  ASSERT_TRUE(area.call.Answer("Q\r", kMenuPrompt));
  ASSERT_TRUE(area.call.Answer("Q\r", "reloads."));
  EXPECT_EQ(area.call.door.Wait(10000), 0);

  // A line after the door log's other than the area's own leaves the list as it was.
  DoorCall plain;
  plain.files.Write("tarnwick.cfg", "DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\nEXTENDED AREA\r\n");
  plain.files.Write("TARNWICK.DAT", CatalogueText({}, {{"A.TXT", "a", "-", "files/a"}}));
  ASSERT_TRUE(plain.ToMainMenu());
  ASSERT_TRUE(plain.Answer("S\r", kFilePrompt));
  EXPECT_EQ(RowText(ScreenOf(plain.caller.seen), 2), "[ 1] A.TXT");
}

TEST(FileArea, FindByWordsByPatternAndWithNoMatch) {
  AreaCall area(Protocols{{"Zmodem", "sh send.sh"}});
  ASSERT_TRUE(area.call.ToMainMenu());
  ASSERT_TRUE(area.call.Answer("S\r", "[Q]uit: "));
  // Two words in any order, either description line, any case.
  ASSERT_TRUE(area.call.Answer("F\r", kFindPrompt));
  ASSERT_TRUE(area.call.Answer("RAIDERS stars\r", kAreaPrompt));
  EXPECT_EQ(area.Row(1), "2 files found for RAIDERS stars:");
  EXPECT_EQ(area.Row(2).substr(0, 15), "[ 3] GALAXY.ZIP");
  EXPECT_EQ(area.Row(3), "Galaxy Raiders v2.1: reach the stars");
  EXPECT_EQ(area.Row(5).substr(0, 14), "[ 5] STARS.TXT");
  EXPECT_EQ(area.RowWith("FILE"), 0);
  // A number then works as in the list: the catalogue's own number.
  ASSERT_TRUE(area.call.Answer("5\r", kConfirmPrompt));
  EXPECT_NE(area.RowWith("5,234 bytes"), 0);
  ASSERT_TRUE(area.call.Answer("N\r", kAreaPrompt));

  // The second description line counts though the list does not show it.
  ASSERT_TRUE(area.call.Answer("F\r", kFindPrompt));
  ASSERT_TRUE(area.call.Answer("welcome\r", kAreaPrompt));
  EXPECT_EQ(area.Row(1), "1 file found for welcome:");
  EXPECT_EQ(area.Row(2).substr(0, 14), "[ 5] STARS.TXT");

  ASSERT_TRUE(area.call.Answer("F\r", kFindPrompt));
  ASSERT_TRUE(area.call.Answer("file1?.bin\r", kAreaPrompt));
  EXPECT_EQ(area.Row(1), "3 files found for file1?.bin:");
  for (const char* name : {"[ 10] FILE10.BIN", "[ 11] FILE11.BIN", "[ 12] FILE12.BIN"})
    EXPECT_NE(area.RowWith(name), 0) << name;
  EXPECT_EQ(area.RowWith("[ 1] FILE1.BIN"), 0);

  size_t from = area.call.caller.seen.size();
  ASSERT_TRUE(area.call.Answer("F\r", kFindPrompt));
  ASSERT_TRUE(area.call.Answer("comet\r", kAreaPrompt));
  EXPECT_NE(area.call.caller.seen.find("No file matches comet.", from), std::string::npos);
  // An empty answer goes back to the prompt.
  from = area.call.caller.seen.size();
  ASSERT_TRUE(area.call.Answer("F\r", kFindPrompt));
  ASSERT_TRUE(area.call.Answer("\r", kAreaPrompt));
  EXPECT_EQ(area.call.caller.seen.find("found for", from), std::string::npos);
  ASSERT_TRUE(area.call.Answer("Q\r", kMenuPrompt));
  ASSERT_TRUE(area.call.Answer("Q\r", "reloads."));
  EXPECT_EQ(area.call.door.Wait(10000), 0);
}

TEST(FileArea, NewFilesSinceTheLastCallOrTheLastWeek) {
  {
    AreaCall area(Protocols{{"Zmodem", "sh send.sh"}}, "12/20/26");  // DOOR.SYS line 17
    ASSERT_TRUE(area.call.ToMainMenu());
    ASSERT_TRUE(area.call.Answer("S\r", "[Q]uit: "));
    ASSERT_TRUE(area.call.Answer("N\r", "[Q]uit: "));
    EXPECT_EQ(area.Row(1), "9 new files since 12-20-2026, your last call:");
    EXPECT_EQ(area.RowWith("FILE1.BIN"), 0);
    EXPECT_EQ(area.RowWith("FILE2.BIN"), 0);
    EXPECT_EQ(area.RowWith("FILE7.BIN"), 0) << "a file not there is no new file";
    EXPECT_EQ(area.Row(2).substr(0, 15), "[ 3] GALAXY.ZIP");
  }
  {
    // A line 17 that holds no date: the last seven days, said so.
    AreaCall area(Protocols{{"Zmodem", "sh send.sh"}}, "whenever");
    ASSERT_TRUE(area.call.ToMainMenu());
    ASSERT_TRUE(area.call.Answer("S\r", "[Q]uit: "));
    const size_t from = area.call.caller.seen.size();
    ASSERT_TRUE(area.call.Answer("N\r", "[Q]uit: "));
    const time_t week_ago = time(nullptr) - 7 * 86400;
    struct tm tm {};
    gmtime_r(&week_ago, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%m-%d-%Y", &tm);
    const std::string label = std::string("since ") + date + ", the last 7 days";
    // The fixture's files are of December 2026; whether any is this week's depends on today.
    const std::string seen = area.call.caller.seen.substr(from);
    EXPECT_TRUE(seen.find("new files " + label + ":") != std::string::npos ||
                seen.find("new file " + label + ":") != std::string::npos ||
                seen.find("No new files " + label + ".") != std::string::npos)
        << seen;
  }
}

// Tags, the tagged files, and one batch through each kind of driver, every
// file received whole by real rz.
TEST(FileArea, TaggedFilesGoInOneRunOrOneRunAFile) {
  for (const char* program : {"sz", "rz"})
    if (!HaveProgram(program)) GTEST_SKIP() << "lrzsz is not installed";
  AreaCall area(Protocols{{"Zmodem batch", "sh drivers/zmodem-batch.sh %FILES%"}, {"Zmodem", "sh drivers/zmodem.sh"}});
  area.call.files.Write("drivers/zmodem-batch.sh", ReadSource("examples/drivers/zmodem-batch.sh"));
  area.call.files.Write("drivers/zmodem.sh", ReadSource("examples/drivers/zmodem.sh"));
  DoorCall& call = area.call;
  ASSERT_TRUE(call.ToMainMenu());
  ASSERT_TRUE(call.Answer("S\r", "[Q]uit: "));
  size_t from = call.caller.seen.size();
  ASSERT_TRUE(call.Answer("1,4,9-12\r", "[Q]uit: "));
  // 1,234 + 4,234 + 9,234 + 10,234 + 11,234 + 12,234 bytes.
  EXPECT_NE(call.caller.seen.find("Tagged: 6 files, 48,404 bytes. [D]ownload sends them.", from), std::string::npos)
      << call.caller.seen.substr(from);
  from = call.caller.seen.size();
  ASSERT_TRUE(call.Answer("2,13\r", "[Q]uit: "));
  EXPECT_NE(call.caller.seen.find("No file number 13.", from), std::string::npos);

  ASSERT_TRUE(call.Answer("T\r", kTaggedPrompt));
  EXPECT_EQ(area.Row(1), "Tagged files:");
  EXPECT_EQ(area.Row(2).substr(0, 14), "[ 1] FILE1.BIN");
  EXPECT_EQ(area.Row(3).substr(0, 14), "[ 4] FILE4.BIN");
  EXPECT_EQ(area.Row(7).substr(0, 16), "[ 12] FILE12.BIN");
  EXPECT_EQ(area.Row(9), "6 files, 48,404 bytes");
  ASSERT_TRUE(call.Answer("4\r", kTaggedPrompt));
  EXPECT_EQ(area.Row(3).substr(0, 14), "[ 9] FILE9.BIN");
  EXPECT_EQ(area.Row(8), "5 files, 44,170 bytes");

  // Through the driver that takes several files: one run, every path.
  ASSERT_TRUE(call.Answer("D\r", kProtocolPrompt));
  ASSERT_TRUE(call.Answer("1\r", "Hit ^X several times to abort!"));
  EXPECT_NE(call.caller.seen.find("Ready to send 5 files using Zmodem batch"), std::string::npos);
  const std::string inbox = call.files.dir() + "/inbox";
  std::filesystem::create_directories(inbox);
  size_t before = call.caller.seen.size();
  EXPECT_EQ(Finish(StartReceiver(call.caller.fd(), inbox, {"rz", "-q", "-y"}), 60000), 0);
  for (int n : {1, 9, 10, 11, 12}) EXPECT_TRUE(call.files.Read("inbox/f" + std::to_string(n)) == area.payload[n]) << n;
  EXPECT_FALSE(std::filesystem::exists(inbox + "/f4"));
  ASSERT_TRUE(call.caller.WaitFor(kContinuePrompt, 15000, before));
  ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
  std::vector<std::string> sent;
  for (const std::string& line : LinesOf(call.files.Read("door.log")))
    if (line.rfind("sh drivers/", 0) == 0) sent.push_back(line);
  EXPECT_EQ(sent, (std::vector<std::string>{"sh drivers/zmodem-batch.sh files/f1 2400  1",
                                            "sh drivers/zmodem-batch.sh files/f9 2400  1",
                                            "sh drivers/zmodem-batch.sh files/f10 2400  1",
                                            "sh drivers/zmodem-batch.sh files/f11 2400  1",
                                            "sh drivers/zmodem-batch.sh files/f12 2400  1"}));

  // Through the one-file driver: a run a file, each told as "file k of n".
  std::filesystem::remove_all(inbox);
  std::filesystem::create_directories(inbox);
  ASSERT_TRUE(call.Answer("S\r", "[Q]uit: "));
  ASSERT_TRUE(call.Answer("T\r", "[Q]uit: "));
  EXPECT_NE(call.caller.seen.rfind("No files tagged"), std::string::npos) << "a batch sent leaves no tags";
  ASSERT_TRUE(call.Answer("3,5\r", "[Q]uit: "));
  ASSERT_TRUE(call.Answer("D\r", kProtocolPrompt));
  ASSERT_TRUE(call.Answer("2\r", "file 1 of 2"));
  EXPECT_NE(call.caller.seen.rfind("Ready to send GALAXY.ZIP using Zmodem, file 1 of 2"), std::string::npos);
  before = call.caller.seen.size();
  EXPECT_EQ(Finish(StartReceiver(call.caller.fd(), inbox, {"rz", "-q", "-y"}), 60000), 0);
  ASSERT_TRUE(call.caller.WaitFor("file 2 of 2", 15000, before));
  EXPECT_NE(call.caller.seen.rfind("Ready to send STARS.TXT using Zmodem, file 2 of 2"), std::string::npos);
  before = call.caller.seen.size();
  EXPECT_EQ(Finish(StartReceiver(call.caller.fd(), inbox, {"rz", "-q", "-y"}), 60000), 0);
  EXPECT_TRUE(call.files.Read("inbox/f3") == area.payload[3]);
  EXPECT_TRUE(call.files.Read("inbox/f5") == area.payload[5]);
  ASSERT_TRUE(call.caller.WaitFor(kContinuePrompt, 15000, before));
  ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
  const std::vector<std::string> log = LinesOf(call.files.Read("door.log"));
  EXPECT_NE(std::find(log.begin(), log.end(), "sh drivers/zmodem.sh files/f3 2400  1"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "sh drivers/zmodem.sh files/f5 2400  1"), log.end());
}

// A caller who hangs up during a batch's first file gets no second: the call
// ends as any hang-up does, the drop file written back.
TEST(FileArea, AHangUpEndsTheBatchWithTheDropFileWritten) {
  AreaCall area(Protocols{{"Slow", "sh slow.sh"}});
  area.call.files.Write("slow.sh", "echo started >> runs.txt\nsleep 30\n");
  DoorCall& call = area.call;
  ASSERT_TRUE(call.ToMainMenu());
  ASSERT_TRUE(call.Answer("S\r", "[Q]uit: "));
  ASSERT_TRUE(call.Answer("1-3\r", "[Q]uit: "));
  ASSERT_TRUE(call.Answer("D\r", kProtocolPrompt));
  ASSERT_TRUE(call.Answer("1\r", "file 1 of 3"));
  for (int i = 0; i < 100 && call.files.Read("runs.txt").empty(); ++i) usleep(20000);
  int code = -1;
  const int ms = call.HangUpAndWait(code);
  EXPECT_EQ(code, 0);
  EXPECT_LT(ms, 5000) << "the driver is ended, not waited for";
  EXPECT_EQ(call.files.Read("runs.txt"), "started\n") << "no file after the hang-up";
  EXPECT_EQ(call.files.Line("DOOR.SYS", 17), "12-20-26") << "written back";
  size_t runs = 0;
  for (const std::string& line : LinesOf(call.files.Read("door.log"))) runs += line.rfind("sh slow.sh", 0) == 0;
  EXPECT_EQ(runs, 1u);
}

}  // namespace
}  // namespace kestrel::testing
