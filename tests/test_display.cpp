// The colour-code writer: the bytes the caller gets and the cells the sysop sees.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/caller_record.h"
#include "platform/console/ansi.h"
#include "platform/console/console.h"
#include "platform/console/text_screen.h"
#include "platform/link/serial_kit.h"
#include "screen/display.h"
#include "screen/scrsave.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

// Drives the colour-code writer and compares two results of each call: the exact bytes in
// link->sent and the cells and attributes on the sysop's console. The position in out is a third
// state, kept apart from the console's own cursor and checked as well. The fixture sets up a
// remote call, a table of cases runs through DisplayText, and single tests cover line ends, the
// colour table, code stripping and the repaint. The escape is a macro so that it joins
// neighbouring string literals at compile time.
#define ESC "\x1b"

using testing::KestrelTest;

// Each test starts as a remote ANSI colour call with the sysop's display on; a test that needs
// another kind of call changes the caller's fields or calls RemoteCall again before it writes.
class DisplayTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    uint16_t status = 0;
    ASSERT_TRUE(KitOpen(1, 0, 0, status));
    RemoteCall(-1, -1);
  }

  // A remote call shown on the sysop's screen, as most cases want it.
  void RemoteCall(int16_t ansi_detected, int16_t ansi_mode) {
    caller.local_mode = 0;
    caller.local_display = -1;
    caller.ansi_detected = ansi_detected;
    caller.ansi_mode = ansi_mode;
    console::SetRegion(1, 23);  // as the status line leaves it
  }

  // Reads the sysop's side back as raw CP437 bytes. It does not wrap at the right edge, so col +
  // len must stay within column 81.
  static std::string Cells(int row, int col, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += static_cast<char>(console::ReadCell(row, col + i).ch);
    return s;
  }

  // Attribute runs: {count, attribute} from (row, col) on.
  static void ExpectAttrs(int row, int col, const std::vector<std::pair<int, uint8_t>>& runs) {
    // The column carries on from one run to the next. From column 26, runs of 8, 5 and 14 cells
    // check columns 26-33, 34-38 and 39-52.
    for (const auto& [count, attr] : runs)
      for (int i = 0; i < count; ++i, ++col)
        EXPECT_EQ(console::ReadCell(row, col).attr, attr) << "row " << row << " col " << col;
  }
};

TEST_F(DisplayTest, WorkedExampleGivesTheListedBytesAndColumn) {
  // The text without its codes is 27 characters, so centring starts it at (80 - 27) / 2 = 26 and
  // ignores the column passed in. The cursor ends at 26 + 27 = 53.
  DisplayText(" Press (%}ENTER}) to Continue ",
              {.fg = 12, .row = 23, .col = 1, .centre = 1, .colour_codes = 1});
  EXPECT_EQ(link->sent, ESC "[23;26f" ESC "[1;31;40m" " Press (" ESC "[0m" ESC "[1;37;40m" ESC
                        "[5;37;40m" "ENTER" ESC "[0m" ESC "[1;31;40m" ") to Continue " ESC "[0m");
  EXPECT_EQ(out.cursor_row, 23);
  EXPECT_EQ(out.cursor_col, 53);
  EXPECT_EQ(Cells(23, 26, 27), " Press (ENTER) to Continue ");
  // An attribute is blink 0x80, plus the background times 16, plus the foreground: 0x0C is colour
  // 12 on black, and 0x8F is 15 on black, blinking.
  ExpectAttrs(23, 26, {{8, 0x0C}, {5, 0x8F}, {14, 0x0C}});
  EXPECT_EQ(console::ReadCell(23, 25).ch, ' ');
  EXPECT_EQ(console::ReadCell(23, 53).ch, ' ');
}

// One call to DisplayText and all it should leave behind. The initialisers in the table name the
// fields, and C++ requires them in the order declared here, so a new field's place matters. A case
// that leaves out end_col expects 0, which no write gives.
struct WriteCase {
  const char* name;
  std::string text;
  int fg = 7, bg = 0, blink = 0, row = 2, col = 5, centre = 0, letter_case = 0, codes = 1;
  int16_t ansi_detected = -1, ansi_mode = -1;
  std::string sent;     // everything the caller got
  int end_col;          // cursor_col afterwards
  // These differ from row and col when the writer clamps or centres. at_row is also the row
  // expected of the cursor.
  int at_row = 2, at_col = 5;
  std::string shown;    // the local cells from (at_row, at_col)
  // Left empty, the attributes are not checked at all.
  std::vector<std::pair<int, uint8_t>> attrs = {};  // their attributes, when they matter
};

// Lengths on both sides of the 80-column limit. They must stay above the table, which copies them
// while the file's globals are initialised in order.
const std::string k78(78, 'x'), k79(79, 'x'), k80(80, 'x'), k81(81, 'x');

// Most cases start at row 2, column 5. Where a code is removed the cursor counts what remains:
// "*}A" has the plain copy "A", so it ends at 5 + 1 = 6 even though an ANSI caller is sent all
// three characters. Centring gives (80 - length) / 2 but at least 1: an empty text goes to column
// 40, and 79 characters to column 1. With 81 characters the text stays at column 5, so 76 cells
// fit and the cursor stops at 80.
const WriteCase kWriteCases[] = {
    {.name = "unpaired code stays as text",
     .text = "A}B",
     .sent = ESC "[2;5f" ESC "[0;37;40m" "A}B" ESC "[0m",
     .end_col = 8,
     .shown = "A}B",
     .attrs = {{3, 0x07}}},
    {.name = "unpaired code without ANSI stays",
     .text = "A}B",
     .ansi_detected = 0,
     .sent = "A}B",
     .end_col = 8,
     .shown = "A}B"},
    {.name = "prefixed unpaired code: all three in colour, column counts the plain copy",
     .text = "*}A",
     .sent = ESC "[2;5f" ESC "[0;37;40m" "*}A" ESC "[0m",
     .end_col = 6,
     .shown = "*}A"},
    {.name = "prefixed unpaired code without ANSI loses its prefix",
     .text = "*}A",
     .ansi_detected = 0,
     .sent = "A",
     .end_col = 6,
     .shown = "A"},
    {.name = "two blinking spans with one code",
     .text = "%}ONE} and %}TWO}",
     .sent = ESC "[2;5f" ESC "[0;37;40m" ESC "[0m" ESC "[1;37;40m" ESC "[5;37;40m" "ONE" ESC
                 "[0m" ESC "[0;37;40m" " and " ESC "[0m" ESC "[1;37;40m" ESC "[5;37;40m" "TWO" ESC
                 "[0m" ESC "[0;37;40m" ESC "[0m",
     .end_col = 16,
     .shown = "ONE and TWO",
     .attrs = {{3, 0x8F}, {5, 0x07}, {3, 0x8F}}},
    {.name = "two blinking spans without ANSI",
     .text = "%}ONE} and %}TWO}",
     .ansi_detected = 0,
     .sent = "ONE and TWO",
     .end_col = 16,
     .shown = "ONE and TWO"},
    {.name = "span inside a span returns to the call's colour",
     .text = "@out ^in^ rest@",
     .sent = ESC "[2;5f" ESC "[0;37;40m" ESC "[0m" ESC "[1;36;40m" "out " ESC "[0m" ESC
                 "[1;31;40m" "in" ESC "[0m" ESC "[0;37;40m" " rest" ESC "[0m" ESC "[0;37;40m" ESC
                 "[0m",
     .end_col = 16,
     .shown = "out in rest",
     .attrs = {{4, 0x0B}, {2, 0x0C}, {5, 0x07}}},
    {.name = "asterisk gives the dark colour",
     .text = "*^red^!",
     .fg = 14,
     .bg = 1,
     .sent = ESC "[2;5f" ESC "[1;33;44m" ESC "[0m" ESC "[0;31;44m" "red" ESC "[0m" ESC
                 "[1;33;44m" "!" ESC "[0m",
     .end_col = 9,
     .shown = "red!",
     .attrs = {{3, 0x14}, {1, 0x1E}}},
    {.name = "percent-asterisk blinks dark",
     .text = "%*~x~",
     .sent = ESC "[2;5f" ESC "[0;37;40m" ESC "[0m" ESC "[5;34;40m" "x" ESC "[0m" ESC
                 "[0;37;40m" ESC "[0m",
     .end_col = 6,
     .shown = "x",
     .attrs = {{1, 0x81}}},
    {.name = "asterisk-percent blinks dark",
     .text = "*%`g`",
     .sent = ESC "[2;5f" ESC "[0;37;40m" ESC "[0m" ESC "[5;32;40m" "g" ESC "[0m" ESC
                 "[0;37;40m" ESC "[0m",
     .end_col = 6,
     .shown = "g",
     .attrs = {{1, 0x82}}},
    {.name = "blink above 7 sends bold then blink",
     .text = "Hi",
     .fg = 12,
     .blink = 1,
     .sent = ESC "[2;5f" ESC "[1;31;40m" ESC "[5;31;40m" "Hi" ESC "[0m",
     .end_col = 7,
     .shown = "Hi",
     .attrs = {{2, 0x8C}}},
    {.name = "blink at 8 is bright",
     .text = "Hi",
     .fg = 8,
     .blink = 1,
     .sent = ESC "[2;5f" ESC "[1;30;40m" ESC "[5;30;40m" "Hi" ESC "[0m",
     .end_col = 7,
     .shown = "Hi",
     .attrs = {{2, 0x88}}},
    {.name = "blink at 7 turns the first digit to 5",
     .text = "Hi",
     .blink = 1,
     .sent = ESC "[2;5f" ESC "[5;37;40m" "Hi" ESC "[0m",
     .end_col = 7,
     .shown = "Hi",
     .attrs = {{2, 0x87}}},
    {.name = "blink with a negative foreground is one sequence",
     .text = "Hi",
     .fg = -1,
     .blink = 1,
     .sent = ESC "[2;5f" ESC "[5;37;40m" "Hi" ESC "[0m",
     .end_col = 7,
     .shown = "Hi"},
    {.name = "blink below 7 on a background",
     .text = "Hi",
     .fg = 3,
     .bg = 4,
     .blink = 1,
     .sent = ESC "[2;5f" ESC "[5;36;41m" "Hi" ESC "[0m",
     .end_col = 7,
     .shown = "Hi",
     .attrs = {{2, 0xC3}}},
    {.name = "the call's blink comes back after a span",
     .text = "a{b{c",
     .fg = 2,
     .blink = 1,
     .sent = ESC "[2;5f" ESC "[5;32;40m" "a" ESC "[0m" ESC "[1;33;40m" "b" ESC "[0m" ESC
                 "[5;32;40m" "c" ESC "[0m",
     .end_col = 8,
     .shown = "abc",
     .attrs = {{1, 0x82}, {1, 0x0E}, {1, 0x82}}},
    {.name = "out-of-range colours fall back to bright white on black",
     .text = "Z",
     .fg = 20,
     .bg = 9,
     .sent = ESC "[2;5f" ESC "[1;37;40m" "Z" ESC "[0m",
     .end_col = 6,
     .shown = "Z",
     .attrs = {{1, 0x0F}}},
    {.name = "ANSI without colour sends position, plain text and reset",
     .text = "@hi@ *|x|",
     .fg = 12,
     .ansi_mode = 0,
     .sent = ESC "[2;5f" "hi x" ESC "[0m",
     .end_col = 9,
     .shown = "hi x"},
    {.name = "no ANSI sends the plain text alone",
     .text = "@hi@",
     .row = 5,
     .col = 10,
     .ansi_detected = 0,
     .sent = "hi",
     .end_col = 12,
     .at_row = 5,
     .at_col = 10,
     .shown = "hi"},
    {.name = "colour codes off shows every character",
     .text = "*@hi@",
     .codes = 0,
     .sent = ESC "[2;5f" ESC "[0;37;40m" "*@hi@" ESC "[0m",
     .end_col = 10,
     .shown = "*@hi@"},
    {.name = "upper case",
     .text = "abC1",
     .letter_case = 1,
     .sent = ESC "[2;5f" ESC "[0;37;40m" "ABC1" ESC "[0m",
     .end_col = 9,
     .shown = "ABC1"},
    {.name = "lower case",
     .text = "abC1",
     .letter_case = -1,
     .sent = ESC "[2;5f" ESC "[0;37;40m" "abc1" ESC "[0m",
     .end_col = 9,
     .shown = "abc1"},
    {.name = "row 25 and column 99 are clamped",
     .text = "X",
     .row = 25,
     .col = 99,
     .sent = ESC "[23;80f" ESC "[0;37;40m" "X" ESC "[0m",
     .end_col = 80,
     .at_row = 23,
     .at_col = 80,
     .shown = "X"},
    {.name = "row 24 writes on row 23",
     .text = "Y",
     .row = 24,
     .col = 3,
     .sent = ESC "[23;3f" ESC "[0;37;40m" "Y" ESC "[0m",
     .end_col = 4,
     .at_row = 23,
     .at_col = 3,
     .shown = "Y"},
    {.name = "centring an empty text",
     .text = "",
     .centre = 1,
     .sent = ESC "[2;40f" ESC "[0;37;40m" ESC "[0m",
     .end_col = 40,
     .at_col = 40,
     .shown = ""},
    {.name = "centring 78 characters",
     .text = k78,
     .centre = 1,
     .sent = ESC "[2;1f" ESC "[0;37;40m" + k78 + ESC "[0m",
     .end_col = 79,
     .at_col = 1,
     .shown = k78},
    {.name = "centring 79 characters",
     .text = k79,
     .centre = 1,
     .sent = ESC "[2;1f" ESC "[0;37;40m" + k79 + ESC "[0m",
     .end_col = 80,
     .at_col = 1,
     .shown = k79},
    {.name = "centring 80 characters",
     .text = k80,
     .centre = 1,
     .sent = ESC "[2;1f" ESC "[0;37;40m" + k80 + ESC "[0m",
     .end_col = 80,
     .at_col = 1,
     .shown = k80},
    {.name = "81 characters are not centred",
     .text = k81,
     .centre = 1,
     .sent = ESC "[2;5f" ESC "[0;37;40m" + k81 + ESC "[0m",
     .end_col = 80,
     .shown = std::string(76, 'x')},
    {.name = "centring counts the plain copy",
     .text = "{" + k78 + "{",
     .centre = 1,
     .ansi_detected = 0,
     .sent = k78,
     .end_col = 79,
     .at_col = 1,
     .shown = k78},
    {.name = "centre 2 is no centring",
     .text = "ab",
     .centre = 2,
     .sent = ESC "[2;5f" ESC "[0;37;40m" "ab" ESC "[0m",
     .end_col = 7,
     .shown = "ab"},
};

TEST_F(DisplayTest, WritesEachCaseToBothScreens) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the screen, the output state and the sent bytes are cleared
    // each time; otherwise cells left by an earlier case could make a later one pass.
    console::Reset();
    ResetOutputState();
    link->sent.clear();
    RemoteCall(c.ansi_detected, c.ansi_mode);

    DisplayText(c.text, {.fg = c.fg,
                         .bg = c.bg,
                         .blink = c.blink,
                         .row = c.row,
                         .col = c.col,
                         .centre = c.centre,
                         .letter_case = c.letter_case,
                         .colour_codes = c.codes});

    EXPECT_EQ(link->sent, c.sent);
    EXPECT_EQ(out.cursor_row, c.at_row);
    EXPECT_EQ(out.cursor_col, c.end_col);
    EXPECT_EQ(Cells(c.at_row, c.at_col, static_cast<int>(c.shown.size())), c.shown);
    if (!c.attrs.empty()) ExpectAttrs(c.at_row, c.at_col, c.attrs);
    EXPECT_EQ(out.literal_once, 0);
    // Whatever colours a case used, the console's own attribute must end at bright white on black,
    // or the next direct write would take on the colours of the last text.
    EXPECT_EQ(console::Screen().attr, 0x0F) << "the drawing colour for direct writes";
  }
}

TEST_F(DisplayTest, BellGoesToTheCallerOnly) {
  DisplayText("ding", {.bell = 1, .row = 1, .col = 1});
  // The bell follows the colour reset, as the last byte sent.
  EXPECT_EQ(link->sent, ESC "[1;1f" ESC "[0;37;40m" "ding" ESC "[0m" "\a");
  EXPECT_EQ(console::Screen().beeps, 0);
}

TEST_F(DisplayTest, LocalCallSendsNothingEvenTheBell) {
  caller.local_mode = 1;
  DisplayText("@local@", {.bell = 1, .row = 3, .col = 1, .new_line = 1, .colour_codes = 1});
  EXPECT_EQ(link->sent, "");
  EXPECT_EQ(Cells(3, 1, 5), "local");
  EXPECT_EQ(console::Screen().beeps, 0);
}

TEST_F(DisplayTest, DisplayOffLeavesTheLocalScreenAlone) {
  caller.local_display = 0;
  // The whole screen is compared before and after, so a stray write in any cell would show, not
  // just one at the text's position.
  ScreenImage before{};
  console::CopyScreen(before.data());
  DisplayText("remote only", {.fg = 12, .row = 4, .col = 4, .new_line = 1});
  ScreenImage after{};
  console::CopyScreen(after.data());
  EXPECT_EQ(before, after);
  EXPECT_EQ(link->sent, ESC "[4;4f" ESC "[1;31;40m" "remote only" ESC "[0m" "\r\n");
  // The position is still tracked with the display off: the text starts on row 4 and its line end
  // moves the cursor to row 5, column 1.
  EXPECT_EQ(out.cursor_row, 5);
  EXPECT_EQ(out.cursor_col, 1);
}

TEST_F(DisplayTest, LiteralOnceShowsCodesForOneWriteOnly) {
  out.literal_once = 1;
  DisplayText("@x@", {.row = 1, .col = 1, .colour_codes = 1});
  EXPECT_EQ(link->sent, ESC "[1;1f" ESC "[0;37;40m" "@x@" ESC "[0m");
  // The write itself clears the flag, which is why the same call made again below treats the @
  // signs as colour codes although nothing else has changed.
  EXPECT_EQ(out.literal_once, 0);
  link->sent.clear();
  DisplayText("@x@", {.row = 1, .col = 1, .colour_codes = 1});
  EXPECT_EQ(link->sent, ESC "[1;1f" ESC "[0;37;40m" ESC "[0m" ESC "[1;36;40m" "x" ESC "[0m" ESC
                        "[0;37;40m" ESC "[0m");
}

TEST_F(DisplayTest, NewLinesEndsLinesOnBothSides) {
  // The start column is always 17. Going past row 23 costs one extra line end: from row 22 a count
  // of 2 would reach 24, so three are sent and the row stays 23. From row 5 the same count sends
  // two and reaches 7. An input line holding just a carriage return suppresses the extra one.
  struct Case {
    const char* name;
    int count, start_row;
    std::string input_line;
    int16_t local_mode;
    std::string sent;
    int end_row, end_col;
  };
  const Case cases[] = {
      {"zero changes nothing, not even the column", 0, 5, "", 0, "", 5, 17},
      {"negative count changes nothing", -3, 5, "", 0, "", 5, 17},
      {"two lines", 2, 5, "", 0, "\r\n\r\n", 7, 1},
      {"bottom row sends one more line end", 1, 23, "", 0, "\r\n\r\n", 23, 1},
      {"bottom row after a bare Enter does not", 1, 23, "\r", 0, "\r\n", 23, 1},
      {"passing the bottom", 2, 22, "YES", 0, "\r\n\r\n\r\n", 23, 1},
      {"local call sends nothing", 2, 23, "", 1, "", 23, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link->sent.clear();
    caller.local_mode = c.local_mode;
    out.cursor_row = c.start_row;
    out.cursor_col = 17;
    out.input_line = c.input_line;
    // The tracked position and the console's cursor are separate, so both must start at the same
    // place for the checks on each to mean anything.
    console::SetCursor(c.start_row, 17);
    NewLines(c.count);
    EXPECT_EQ(link->sent, c.sent);
    EXPECT_EQ(out.cursor_row, c.end_row);
    EXPECT_EQ(out.cursor_col, c.end_col);
    EXPECT_EQ(console::CursorRow(), c.end_row);
    EXPECT_EQ(console::CursorCol(), c.end_col);
  }
}

TEST_F(DisplayTest, NewLineOnTheBottomRowScrollsOnlyTheRegion) {
  DisplayText("above", {.row = 22, .col = 1});
  DisplayText("bottom", {.row = 23, .col = 1});
  // Row 24 lies outside the scrolling region of rows 1-23, so this text must stay where it is
  // while the two rows above move up by one.
  console::PutText(24, 1, "status", 0, 7);
  NewLines(1);
  EXPECT_EQ(Cells(21, 1, 5), "above");
  EXPECT_EQ(Cells(22, 1, 6), "bottom");
  EXPECT_EQ(Cells(23, 1, 6), "      ");
  EXPECT_EQ(Cells(24, 1, 6), "status");
}

TEST_F(DisplayTest, AnsiColourPartsFollowTheTable) {
  // The index is the PC colour number, whose order differs from ANSI's: 1 is blue, sent as 34, and
  // 4 is red, sent as 31. Colours 8-15 repeat the same digits with a leading 1 for bold.
  const char* fg_parts[] = {"[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;", "[0;35;",
                            "[0;33;", "[0;37;", "[1;30;", "[1;34;", "[1;32;", "[1;36;",
                            "[1;31;", "[1;35;", "[1;33;", "[1;37;"};
  const char* bg_parts[] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
  // The range runs one past each end of the table, so -1 and 16 test the fallback to bright white.
  for (int fg = -1; fg <= 16; ++fg) {
    SCOPED_TRACE("foreground " + std::to_string(fg));
    const char* want = (fg >= 0 && fg <= 15) ? fg_parts[fg] : "[1;37;";
    // Only the foreground part carries the escape, because the background part finishes the same
    // sequence: foreground 4 on background 1 joins up as "[0;31;" and "44m".
    EXPECT_EQ(AnsiColour(fg, 0).fg, std::string(ESC) + want);
  }
  for (int bg = -1; bg <= 8; ++bg) {
    SCOPED_TRACE("background " + std::to_string(bg));
    EXPECT_EQ(AnsiColour(7, bg).bg, (bg >= 0 && bg <= 7) ? bg_parts[bg] : "40m");
  }
  // Without colour mode the arguments no longer matter: 4 on 3 gives the same bright white on
  // black as an invalid pair.
  caller.ansi_mode = 0;
  EXPECT_EQ(AnsiColour(4, 3).fg + AnsiColour(4, 3).bg, ESC "[1;37;40m");
}

TEST_F(DisplayTest, StripCodesTakesPrefixesWithTheirCodes) {
  // Prefixes go only together with the code right after them: "A*B%" keeps both, and "**}x" loses
  // just the asterisk next to the code. A code without a prefix stays, as the last one in "x%^y^"
  // does.
  const std::pair<const char*, const char*> cases[] = {
      {"*}A", "A"},   {"%*}A", "A"},   {"*%}A", "A"},    {"A*B%", "A*B%"},
      {"**}x", "*x"}, {"x%^y^", "xy^"}, {"*@*@z", "*@z"}, {"%", "%"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(StripCodes(in, 1), want);
  }
  // The start position counts from 1, so 3 points at the first "a" and the "*@" before it is left
  // alone.
  EXPECT_EQ(StripCodes("*@a*@b", 3), "*@ab") << "positions before the start are kept";
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Another program's bytes on the caller's screen are painted over from the
// sysop's: an ANSI caller's screen, rebuilt from what it got, matches the
// sysop's cell for cell on rows 1-23, colours and blink included; a plain one
// gets the rows' text after a form feed; with the display off nothing is sent.
TEST_F(DisplayTest, RepaintMakesTheCallersScreenTheSysopsAgain) {
  ClearScreen(0);
  DisplayText("Ready to send", {.fg = 11, .row = 2, .col = 3});
  DisplayText("blinking", {.fg = 12, .bg = 1, .blink = 1, .row = 5, .col = 70});
  // Drawn on the console directly, so the caller has not received these two cells and only the
  // repaint can deliver them. They also fill the last two columns of the bottom row.
  console::PutText(23, 79, "\x01\xc4", 14, 0);  // a control code's glyph, a CP437 line
  // An empty text only moves the cursor, which gives the repaint a position to restore.
  DisplayText("", {.row = 9, .col = 4});
  // The literal is split after \x18 because B is a hex digit and would otherwise be read as part
  // of the escape.
  SendToCaller("rz\r**\x18" "B00000000000000\r\x8a\x11" "Start your XMODEM receive now.\r\n");
  RepaintCallerScreen();
  const std::string sent = link->sent;
  // A second screen stands in for the caller's terminal and is fed all the bytes sent so far, the
  // foreign ones included. Its region has a row below 23, so running past column 80 of row 23 need
  // not scroll the rows being compared.
  TextScreen seen;
  seen.SetRegion(1, 24);
  AnsiInterpreter(seen).Feed(sent);
  for (int row = 1; row <= 23; ++row)
    for (int col = 1; col <= 80; ++col) {
      SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(col));
      const Cell want = console::ReadCell(row, col), got = seen.At(row, col);
      // The glyph for code 1 cannot be sent as it is, since a terminal would take the byte as a
      // control code; the caller gets a blank in its place.
      EXPECT_EQ(got.ch, want.ch == 0x01 ? ' ' : want.ch);
      // Colours are compared only where the sysop's cell holds a character, so blank cells may
      // differ in attribute.
      if (want.ch != ' ') {
        EXPECT_EQ(got.attr, want.attr);
      }
    }
  EXPECT_EQ(seen.cursor_row, 9);
  EXPECT_EQ(seen.cursor_col, 4);
  EXPECT_EQ(sent.find('\x01'), std::string::npos);

  RemoteCall(0, 0);
  link->sent.clear();
  RepaintCallerScreen();
  // Trailing blanks are dropped, so row 1 is a bare line end, and rows 3 and 4 add two more after
  // the one that ends row 2. Text in column 70 needs 69 spaces before it.
  std::string plain = "\f\r\n  Ready to send\r\n\r\n\r\n" + std::string(69, ' ') + "blinking";
  // Eighteen line ends lead from row 5 to row 23. There the 79 spaces cover 78 empty cells and the
  // blanked control glyph, leaving the line character in column 80.
  for (int row = 5; row < 23; ++row) plain += "\r\n";
  plain += std::string(79, ' ') + "\xc4\r\n";
  EXPECT_EQ(link->sent, plain);

  // The repaint copies the sysop's screen, and with the display off that screen does not follow
  // the call, so there is nothing to copy from.
  caller.local_display = 0;
  link->sent.clear();
  RepaintCallerScreen();
  EXPECT_EQ(link->sent, "");
}

}  // namespace
}  // namespace kestrel
