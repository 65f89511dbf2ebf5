// The error log: the KESTRL.ERR line byte for byte, the message table, the error
// screen and its wait, the traps, and the fallback when the log cannot be written.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dropfiles/caller_record.h"
#include "framework/errorlog.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "platform/system/clock.h"
#include "platform/system/errors.h"
#include "platform/system/text_io.h"
#include "support/fakes.h"
#include "support/framework_test.h"

namespace kestrel {
namespace {

using testing::KestrelTest;
using testing::ProgramEnded;
using testing::EndCode;
using testing::RowText;

// A file of static storage made before the set of open descriptors is closed by
// its destructor after exit() has destroyed the set's own statics: the set must
// still be there (under the sanitizer a freed one ends the child with an error).
TEST(ExitTest, AStaticFileOutlivesNothingItNeedsAtExit) {
  const std::string path = ::testing::TempDir() + "exit-order-" + std::to_string(getpid()) + ".log";
  {
    std::filesystem::remove(path);
    pid_t pid = fork();
    if (pid == 0) {
      static TextAppender log;  // made before the set of open descriptors
      log.Open(path);
      log.WriteLine("last words");
      static TextReader reader;
      reader.Open(path);
      std::exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "last words\r");
  }
  std::filesystem::remove(path);
}

// A number of zero or more gets a blank where a negative one has its minus sign, and one blank
// after it. So 53 gives "#  53  in", while -1 gives "# -1  in" and line -2 closes up to "Line-2".
// Whatever reads the log may count on these exact gaps.
TEST(ErrorLogLineTest, Layout) {
  struct Case {
    int number, line;
    const char* text;
  } cases[] = {
      {53, 0, "Kestrel: ERROR #  53  in Line 0  ON 12-22-2026 AT 09:05:07"},
      {6, 30, "Kestrel: ERROR #  6  in Line 30  ON 12-22-2026 AT 09:05:07"},
      {68, 9907, "Kestrel: ERROR #  68  in Line 9907  ON 12-22-2026 AT 09:05:07"},
      {-1, -2, "Kestrel: ERROR # -1  in Line-2  ON 12-22-2026 AT 09:05:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorLogLine(c.number, c.line, "12-22-2026", "09:05:07"), c.text);
  }
}

// A number without a text of its own, be it a gap such as 8, zero, 77 or a negative, still yields
// a string rather than null.
TEST(ErrorMessageTest, TableAndUndefined) {
  struct Case {
    int number;
    const char* message;
  } cases[] = {{1, "NEXT without FOR"},   {6, "Overflow"},           {53, "File not found"},
               {62, "Input Past End"},    {68, "Device unavailable"}, {75, "Path/File access error"},
               {76, "Path not found"},    {8, "Undefined error"},     {0, "Undefined error"},
               {77, "Undefined error"},   {-5, "Undefined error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_STREQ(ErrorMessage(c.number), c.message);
  }
}

class LogErrorTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    // Starting at nine seconds past, the two-second wait carries the clock to 21:07:11. The tests
    // can therefore match "21:07:1" and leave the last digit open.
    clock.SetDate(2026, 3, 4);
    clock.SetTime(21, 7, 9);
  }
};

TEST_F(LogErrorTest, ShowsTheErrorScreenAppendsOneLineAndEnds) {
  int64_t before = clock.MonotonicMs();
  // The lambda must not return: LogError ends the program, and EndCode hands back the exit code
  // for the check.
  EXPECT_EQ(EndCode([] { LogError(53, 8); }), 1);  // a failed door, for the host
  // The bound leaves 100 ms of slack under the full 2000.
  EXPECT_GE(clock.MonotonicMs() - before, 1900);  // the two-second wait
  // Screen columns count from 1 and string offsets from 0, so offset 19 is column 20. The 33
  // characters take in the two blanks at the end.
  EXPECT_EQ(RowText(20).substr(19, 33), "File not found  Aborting.......  ");
  EXPECT_EQ(console::Screen().At(20, 20).attr, 0x8c);  // light red, blinking
  // Column 20 holds the first letter of the message and column 40 lies inside "Aborting", so the
  // two checks cover both colours of the row.
  EXPECT_EQ(console::Screen().At(20, 40).attr, 0x0f);
  int hashes = 0;
  for (int row = 8; row <= 15; ++row)
    for (int col = 20; col <= 67; ++col)
      if (console::Screen().At(row, col).ch == '#') {
        // Attribute 207 is 0xCF: the blink bit (128), a red background (64) and a bright white
        // foreground (15).
        ++hashes;
        EXPECT_EQ(console::Screen().At(row, col).attr, 207);
      }
  // A lower bound only: the shape of the big letters may change, but an empty block fails.
  EXPECT_GT(hashes, 40);

  // The line carries the time it was written, after the two seconds of error screen.
  EXPECT_EQ(TimeText().substr(0, 7), "21:07:1");
  // The expected time is read after the program has ended, so the exact match needs the clock to
  // stand still between the writing of the line and this call.
  const std::string first =
      "Kestrel: ERROR #  53  in Line 8  ON 03-04-2026 AT " + TimeText() + "\r\n";
  std::string log = ReadFile("KESTRL.ERR");
  EXPECT_EQ(log, first);

  EXPECT_EQ(EndCode([] { LogError(8, 0); }), 1);
  EXPECT_NE(RowText(20).find("Undefined error"), std::string::npos);
  log = ReadFile("KESTRL.ERR");
  // The second line must start just where the first one ended, which shows that the log is
  // appended to and not rewritten.
  EXPECT_EQ(log.substr(first.size(), 34), "Kestrel: ERROR #  8  in Line 0  ON");
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST_F(LogErrorTest, ALocalKeyEndsTheWaitEarly) {
  // The key is queued before the wait begins, so the wait finds it at once and ends far below its
  // two seconds.
  keys.Press("x");
  int64_t before = clock.MonotonicMs();
  EXPECT_EQ(EndCode([] { LogError(57, 0); }), 1);
  EXPECT_LT(clock.MonotonicMs() - before, 500);
  EXPECT_NE(ReadFile("KESTRL.ERR").find("ERROR #  57 "), std::string::npos);
}

TEST_F(LogErrorTest, TrapsHandRaisedErrorsToTheLogWithTheirNumberedPoint) {
  struct Case {
    const char* name;
    void (*install)();
  } cases[] = {{"framework", &InstallFrameworkTrap}, {"door", &InstallDoorTrap}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both passes write the same log name. Without the removal the second pass would read the
    // first one's line at offset 0.
    std::filesystem::remove("KESTRL.ERR");
    ResetErrors();
    c.install();
    console::Screen().Put(3, 3, 'Z', 0x07);
    EXPECT_EQ(EndCode([] {
                // The point is still in scope when the error is raised, so its 8 becomes the line
                // number in the log.
                NumberedPoint point(8);
                RaiseError(kFileNotFound);
              }),
              1);
    EXPECT_EQ(ReadFile("KESTRL.ERR").substr(0, 32), "Kestrel: ERROR #  53  in Line 8 ");
    EXPECT_EQ(console::Screen().At(3, 3).ch, ' ');  // the screen was cleared
  }
}

// The caller reads one line of why the call ends, in colour where the terminal
// takes it, and nothing of the sysop's error screen.
TEST_F(LogErrorTest, TheCallerReadsOneLine) {
  caller.com_port = 1;
  caller.local_mode = 0;
  uint16_t status = 0;
  ASSERT_TRUE(KitOpen(1, 0, 0, status));
  const std::string line = "The file door is not available just now; the sysop has been told.";
  caller.ansi_detected = 0;
  EXPECT_EQ(EndCode([] { LogError(61, 0); }), 1);
  EXPECT_EQ(link->sent, "\r\n" + line + "\r\n");
  link->sent.clear();
  caller.ansi_detected = -1;
  ASSERT_TRUE(LinkIsOpen() || KitOpen(1, 0, 0, status));
  EXPECT_EQ(EndCode([] { LogError(61, 0); }), 1);
  EXPECT_EQ(link->sent, "\r\n\x1b[0;1;33m" + line + "\x1b[0m\r\n");
}

TEST_F(LogErrorTest, ALogThatCannotBeWrittenGoesToStandardError) {
  std::filesystem::create_directory("KESTRL.ERR");
  InstallDoorTrap();
  ::testing::internal::CaptureStderr();
  int code = EndCode([] { RaiseErrorAtBecause(53, 8, "cannot open TARNWICK.DAT: gone"); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  // The error with its cause, why the log failed, and the line the log missed.
  EXPECT_NE(err.find("tarnwick: cannot open TARNWICK.DAT: gone (run-time error 53 (File not found))\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("KESTRL.ERR: it is a directory"), std::string::npos) << err;
  EXPECT_NE(err.find("KESTRL.ERR could not be written; its line: Kestrel: ERROR #  53  in Line 8  ON 03-04-2026 AT 21:07:1"),
            std::string::npos) << err;

  // Called without a trap in force, the failed write ends the program too.
  ResetErrors();
  ::testing::internal::CaptureStderr();
  code = EndCode([] { LogError(62, 0); });
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("Kestrel: ERROR #  62  in Line 0  ON"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
