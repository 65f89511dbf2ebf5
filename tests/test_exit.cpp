// The exit sequence: the goodbye texts for ANSI and plain terminals, the local
// run, the write-back dispatch by drop-file kind, the link handed back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dropfiles/caller_record.h"
#include "framework/exit.h"
#include "framework/link.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "platform/system/text_io.h"
#include "screen/display.h"
#include "support/fakes.h"
#include "support/framework_test.h"

namespace kestrel {
namespace {

using testing::KestrelTest;
using testing::ProgramEnded;
using testing::EndCode;
using testing::RowText;

// Starts each test as a remote caller with an open link and a drop-file kind set; a test then
// changes just what it is about. ExitDoor ends the program instead of returning, so the tests run
// it inside EndCode and compare the exit code.
class ExitDoorTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    caller.local_mode = 0;
    caller.local_display = -1;
    caller.com_port = 1;
    caller.drop_file_kind = kGtuserBbs;
    fw.door_name = "Tarnwick";
    // The goodbye texts below expect a bare "Test BBS", so the outer blanks must be trimmed on the
    // way.
    fw.board_name = "  Test BBS  ";
    fw.command_tail = "DOOR.CFG";
    out.cursor_row = 5;
    out.cursor_col = 1;
    OpenLink();
  }
};

TEST(GoodbyePadTest, HalfTheGapWithHalvesToEven) {
  // The pad is (80 - length) / 2, but at least 1. Length 27 gives 26.5 and 29 gives 25.5, both
  // rounded to the even 26; 79 gives 0.5 and 100 a negative gap, both raised to 1.
  struct Case {
    size_t length;
    int pad;
  } cases[] = {{28, 26}, {27, 26}, {29, 26}, {30, 25}, {31, 24}, {33, 24}, {78, 1}, {79, 1}, {100, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(GoodbyePad(std::string(c.length, 'x')), c.pad);
  }
}

TEST_F(ExitDoorTest, GoodbyeForAPlainTerminalIsLedByBlanks) {
  // The first text has 28 characters, so (80 - 28) / 2 = 26 blanks; the second has 36 with its
  // trailing blank, so 22.
  const std::string goodbye = "\r\n" + std::string(26, ' ') + "Thank you for using Tarnwick\r\n\r\n" +
                              std::string(22, ' ') + "Please wait while Test BBS reloads. \r\n";
  struct Case {
    const char* mode;
    std::string sent;
  } cases[] = {{"Y", goodbye}, {"y", goodbye}, {"N", ""}, {"n", ""}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // ExitDoor closed the link in the pass before, so it is reopened, and sent is emptied so that
    // the comparison sees this pass alone.
    if (!LinkIsOpen()) OpenLink();
    link->sent.clear();
    caller.ansi_detected = 0;
    EXPECT_EQ(EndCode([&] { ExitDoor(c.mode); }), 0);
    EXPECT_EQ(link->sent, c.sent);
    EXPECT_FALSE(LinkIsOpen());
  }
}

TEST_F(ExitDoorTest, GoodbyeForAnAnsiTerminalIsCentredInColour) {
  caller.ansi_detected = -1;
  caller.ansi_mode = -1;
  EXPECT_EQ(EndCode([] { ExitDoor("Y"); }), 0);
  // The same pads serve as columns here, 26 and 22. The rows follow from the cursor left at row 5:
  // one down, then two more.
  const std::string thanks =
      "\x1b[6;26f\x1b[1;33;40mThank you for using \x1b[0m\x1b[1;31;40mTarnwick\x1b[0m\x1b[1;33;40m\x1b[0m";
  const std::string reloads =
      "\x1b[8;22f\x1b[1;36;40mPlease wait while \x1b[0m\x1b[1;35;40mTest BBS\x1b[0m\x1b[1;36;40m"
      " reloads.\x1b[0m";
  EXPECT_NE(link->sent.find(thanks), std::string::npos);
  EXPECT_NE(link->sent.find(reloads), std::string::npos);
  // Screen column 26 is index 25 in the row's text.
  EXPECT_EQ(RowText(6).substr(25, 28), "Thank you for using Tarnwick");
  EXPECT_EQ(link->closes, 1);
}

TEST_F(ExitDoorTest, LocalRunOnlySaysReturningToDos) {
  const std::string door_sys = "COM0:\r\n2400\r\n";
  WriteFile("DOOR.SYS", door_sys);
  caller.drop_file_path = "DOOR.SYS";
  caller.drop_file_kind = kDoorSys;
  caller.local_mode = 1;
  fw.command_tail = "DOOR.CFG LOCAL";
  console::SetCursor(5, 1);
  EXPECT_EQ(EndCode([] { ExitDoor("Y"); }), 0);
  EXPECT_EQ(link->sent, "");
  EXPECT_EQ(RowText(5), std::string(80, ' '));
  EXPECT_EQ(RowText(6).substr(0, 21), "Returning you to DOS ");
  // The bytes must be unchanged although a remote caller's kDoorSys file is written back.
  EXPECT_EQ(ReadFile("DOOR.SYS"), door_sys);
}

TEST_F(ExitDoorTest, KindsWithoutADropFileShowTheWriteErrorScreen) {
  for (int16_t kind : {0, 12, -1}) {
    SCOPED_TRACE(kind);
    if (!LinkIsOpen()) OpenLink();
    console::Reset();
    caller.drop_file_kind = kind;
    int64_t before = clock.MonotonicMs();
    EXPECT_EQ(EndCode([] { ExitDoor("N"); }), 0);
    EXPECT_EQ(RowText(20).substr(19, 27), "Error writing System File!!");
    int big = 0;
    for (int row = 8; row <= 15; ++row)
      for (int col = 20; col <= 67; ++col) {
        Cell cell = console::Screen().At(row, col);
        if (cell.ch == '#') {
          ++big;
          EXPECT_EQ(cell.attr, 207);
        }
      }
    EXPECT_GT(big, 40);
    EXPECT_GE(clock.MonotonicMs() - before, 3900);  // four counted seconds
  }
}

TEST_F(ExitDoorTest, KindsThatAreNotWrittenBackWriteNothing) {
  for (int16_t kind : {5, 9, 11}) {
    SCOPED_TRACE(kind);
    if (!LinkIsOpen()) OpenLink();
    console::Reset();
    caller.drop_file_kind = kind;
    EXPECT_EQ(EndCode([] { ExitDoor("N"); }), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // A blank row 20 tells these kinds from the ones above, which show the write error there.
    EXPECT_EQ(RowText(20), std::string(80, ' '));
  }
}

TEST_F(ExitDoorTest, ClosesOpenFilesAndTheLink) {
  TextAppender log;
  log.Open("DOOR.LOG");
  EXPECT_EQ(EndCode([] { ExitDoor("N"); }), 0);
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(link->closes, 1);
}

TEST_F(ExitDoorTest, AFailingWriterEndsInTheErrorLog) {
  caller.drop_file_kind = kDoorSys;
  caller.drop_file_path = "NO_SUCH_DIR/DOOR.SYS";
  EXPECT_EQ(EndCode([] { ExitDoor("N"); }), 1);
  // Searching from position 0 tests for a prefix, so the line number that follows is left open.
  // The missing directory gives error 76 and exit code 1.
  EXPECT_EQ(ReadFile("KESTRL.ERR").rfind("Kestrel: ERROR #  76  in Line", 0), 0u);
}

}  // namespace
}  // namespace kestrel
