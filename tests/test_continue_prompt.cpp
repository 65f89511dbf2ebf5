// The continue prompt for an ANSI caller (row 23, wiped afterwards, cursor put
// back) and a plain one (a line of text), and that nothing typed at it is echoed.
#include <gtest/gtest.h>

#include <string>

#include "dropfiles/caller_record.h"
#include "framework/continue_prompt.h"
#include "framework/input.h"
#include "framework/link.h"
#include "platform/console/console.h"
#include "screen/display.h"
#include "support/fakes.h"
#include "support/framework_test.h"

namespace kestrel {
namespace {

using testing::KestrelTest;
using testing::RowText;

// Checks the continue prompt from both ends: the bytes that went down the link, and the sysop's
// screen and tracked cursor afterwards. The fixture opens a remote call; each test then picks an
// ANSI or a plain caller, queues keys that include an Enter, and calls PressEnter.
class PressEnterTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    clock.SetTime(12, 0, 1);
    testing::SetRemoteCall(60);
    console::SetRegion(1, 23);  // as the status line leaves it
    OpenLink();
  }
};

TEST_F(PressEnterTest, AnsiPromptOnRow23IsWipedAndTheCursorPutBack) {
  caller.ansi_detected = -1;
  caller.ansi_mode = -1;
  DisplayText("hello", {.row = 10, .col = 1});
  link->sent.clear();
  link->Type("xyz\r");
  keys.Press("q");
  PressEnter();

  // The text began in column 1 and is 5 characters long, so the cursor belongs in column 6 again,
  // as if no prompt had been drawn.
  EXPECT_EQ(out.cursor_row, 10);
  EXPECT_EQ(out.cursor_col, 6);
  EXPECT_EQ(RowText(10).substr(0, 5), "hello");
  EXPECT_EQ(RowText(23), std::string(80, ' '));
  const std::string prompt =
      "\x1b[23;26f\x1b[1;31;40m Press (\x1b[0m\x1b[1;37;40m\x1b[5;37;40mENTER\x1b[0m"
      "\x1b[1;31;40m) to Continue \x1b[0m";
  EXPECT_NE(link->sent.find(prompt), std::string::npos);
  EXPECT_EQ(link->sent.find("xyz"), std::string::npos);
  EXPECT_EQ(link->sent.find("q"), std::string::npos);
  EXPECT_EQ(input.no_newline_once, 0);
}

TEST_F(PressEnterTest, AnsiPromptFromRow23ScrollsOneLineFirst) {
  caller.ansi_detected = -1;
  caller.ansi_mode = -1;
  DisplayText("last line", {.row = 23, .col = 1});
  link->Type("\r");
  PressEnter();
  // The prompt would overwrite the text on row 23, so that text moves up first. The cursor returns
  // to the start of the emptied row, not to column 10 where the text had ended.
  EXPECT_EQ(RowText(22).substr(0, 9), "last line");
  EXPECT_EQ(out.cursor_row, 23);
  EXPECT_EQ(out.cursor_col, 1);
}

TEST_F(PressEnterTest, PlainPromptIsALineOfTextAndNothingTypedIsShown) {
  caller.ansi_detected = 0;
  DisplayText("hello", {.row = 10, .col = 1});
  link->sent.clear();
  keys.Press("q");
  keys.Press("w");
  keys.Press("\r");
  PressEnter();
  // The whole of the output is compared, so this also proves that the final Enter sent no line
  // end.
  EXPECT_EQ(link->sent, "\r\n" + std::string(27, ' ') + " Press (ENTER) to Continue ");
  EXPECT_EQ(RowText(11), std::string(27, ' ') + " Press (ENTER) to Continue " + std::string(26, ' '));
  EXPECT_EQ(out.input_line, "qw");  // taken, silently
  EXPECT_EQ(input.no_newline_once, 0);
}

}  // namespace
}  // namespace kestrel
