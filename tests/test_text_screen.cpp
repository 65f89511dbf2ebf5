// The 80 x 25 screen model: teletype output, scrolling inside the region, direct
// writes and read-back, and the headless console built on it.
#include "platform/console/text_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

// Feeds the text through Teletype a byte at a time, so control characters take effect. The loop
// goes by the string's length, so an embedded NUL is sent too.
void Type(TextScreen& s, const std::string& text) {
  for (char c : text) s.Teletype(static_cast<uint8_t>(c));
}

// Columns count from 1 and both ends are included. Attributes are left out, so a colour has to be
// checked through At.
std::string RowText(const TextScreen& s, int row, int from = 1, int to = 80) {
  std::string out;
  for (int c = from; c <= to; ++c) out.push_back(static_cast<char>(s.At(row, c).ch));
  return out;
}

// Text, colour, the region's bottom row and cursor visibility are all moved off their defaults
// first, so the checks pass only if Reset restores them.
TEST(TextScreen, ResetGivesBlankWhiteOnBlackAtHome) {
  TextScreen s;
  Type(s, "junk");
  s.attr = 0x4F;
  s.SetRegion(1, 23);
  s.cursor_visible = false;
  s.Reset();
  EXPECT_EQ(s.At(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(s.At(25, 80), (Cell{' ', 0x07}));
  EXPECT_EQ(s.cursor_row, 1);
  EXPECT_EQ(s.cursor_col, 1);
  EXPECT_TRUE(s.cursor_visible);
  EXPECT_EQ(s.region_top, 1);
  EXPECT_EQ(s.region_bottom, 25);
  EXPECT_EQ(s.attr, 0x07);
}

TEST(TextScreen, LineFeedScrollsOnlyTheRegionAndBlanksInTheDrawingColour) {
  TextScreen s;
  // Each row gets its own letter, row 1 'A' to row 25 'Y', so a shifted row shows at once: after
  // one scroll of rows 1 to 23, row 1 holds 'B' and row 22 holds 'W'.
  for (int r = 1; r <= 25; ++r) s.Put(r, 1, static_cast<uint8_t>('A' + r - 1), 0x07);
  s.SetRegion(1, 23);
  s.attr = 0x1E;
  s.SetCursor(23, 7);
  s.Teletype('\n');
  EXPECT_EQ(s.At(1, 1).ch, 'B');
  EXPECT_EQ(s.At(22, 1).ch, 'W');
  EXPECT_EQ(s.At(23, 1), (Cell{' ', 0x1E}));
  EXPECT_EQ(s.At(23, 80), (Cell{' ', 0x1E}));
  EXPECT_EQ(s.At(24, 1).ch, 'X');  // the status rows do not move
  EXPECT_EQ(s.At(25, 1).ch, 'Y');
  EXPECT_EQ(s.cursor_row, 23);
  // A line feed keeps the column; only a carriage return goes back to column 1.
  EXPECT_EQ(s.cursor_col, 7);
}

TEST(TextScreen, LineFeedBelowTheRegionMovesDownWithoutScrolling) {
  TextScreen s;
  s.Put(1, 1, 'T', 0x07);
  s.SetRegion(1, 23);
  s.SetCursor(24, 3);
  // The cursor is already past the region's bottom row, so the first line feed goes from 24 to 25
  // and the second has nowhere to go. The 'T' in row 1 would be gone if either had scrolled.
  s.Teletype('\n');
  EXPECT_EQ(s.cursor_row, 25);
  s.Teletype('\n');
  EXPECT_EQ(s.cursor_row, 25);
  EXPECT_EQ(s.At(1, 1).ch, 'T');
}

TEST(TextScreen, FullRegionScrollsTheWholeScreen) {
  TextScreen s;
  s.Put(2, 1, 'b', 0x07);
  s.Put(25, 1, 'z', 0x07);
  s.SetCursor(25, 1);
  s.Teletype('\n');
  EXPECT_EQ(s.At(1, 1).ch, 'b');
  EXPECT_EQ(s.At(24, 1).ch, 'z');
  EXPECT_EQ(s.At(25, 1).ch, ' ');
}

TEST(TextScreen, WritingTheLastColumnWrapsOnlyWithTheNextCharacter) {
  TextScreen s;
  s.SetRegion(1, 23);
  s.SetCursor(23, 1);
  s.Put(1, 1, 'q', 0x07);
  // Eighty characters fill row 23 and leave the cursor at column 80 with the wrap still owed. The
  // '+' pays it first: the region scrolls, the line moves up to row 22, and '+' lands in column 1
  // of row 23.
  Type(s, std::string(80, '='));
  EXPECT_EQ(s.cursor_row, 23);
  EXPECT_EQ(s.cursor_col, 80);
  EXPECT_EQ(s.At(1, 1).ch, 'q');  // a full bottom line has not scrolled yet
  Type(s, "+");
  EXPECT_EQ(s.At(1, 1).ch, ' ');
  EXPECT_EQ(RowText(s, 22, 79, 80), "==");
  EXPECT_EQ(s.At(23, 1).ch, '+');
  EXPECT_EQ(s.cursor_col, 2);
}

TEST(TextScreen, StatusRowWriteInTheLastCellDoesNotScroll) {
  TextScreen s;
  s.Put(1, 1, 'k', 0x07);
  s.SetCursor(25, 80);
  Type(s, "!");
  EXPECT_EQ(s.At(25, 80).ch, '!');
  EXPECT_EQ(s.At(1, 1).ch, 'k');
}

TEST(TextScreen, ControlCharacters) {
  struct Case {
    std::string name, text;
    int row, col;
    std::string row1;
  };
  // Only the first three cells of row 1 are compared, so the cursor position carries the rest. In
  // the full-line case row 1 shows that the backspace cancelled the owed wrap, or Z would have
  // gone to row 2. The NUL case gives its length because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"CR returns to column 1", "abc\rX", 1, 2, "Xbc"},
      {"BS at column 1 stays", "\bX", 1, 2, "X  "},
      {"BS after a full line steps back onto it", std::string(80, 'a') + "\bZ", 1, 80, "aaa"},
      {"TAB to the next stop of 8", "a\tb", 1, 10, "a  "},
      {"BEL counts a beep and moves nothing", "a\ab", 1, 3, "ab "},
      {"NUL is a glyph", std::string("a\0b", 3), 1, 4, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen s;
    Type(s, c.text);
    EXPECT_EQ(s.cursor_row, c.row);
    EXPECT_EQ(s.cursor_col, c.col);
    EXPECT_EQ(RowText(s, 1, 1, 3), c.row1);
  }
  TextScreen s;
  Type(s, "\a\a");
  EXPECT_EQ(s.beeps, 2);
  // The beeps left the cursor at column 1, so 'a' goes there, the tab moves from column 2 to 9,
  // and 'b' lands in 9. The table's three cells do not reach that far.
  Type(s, "a\tb");
  EXPECT_EQ(s.At(1, 9).ch, 'b');
}

TEST(TextScreen, FormFeedClearsTheRegionAndHomes) {
  TextScreen s;
  s.Put(24, 1, 's', 0x70);
  s.SetRegion(1, 23);
  s.attr = 0x20;
  s.SetCursor(10, 10);
  // The form feed wipes the "xyz" just typed, in the drawing colour 0x20, while row 24 outside the
  // region keeps its cell.
  Type(s, "xyz\f");
  EXPECT_EQ(s.At(10, 10), (Cell{' ', 0x20}));
  EXPECT_EQ(s.At(24, 1), (Cell{'s', 0x70}));
  EXPECT_EQ(s.cursor_row, 1);
  EXPECT_EQ(s.cursor_col, 1);
}

TEST(TextScreen, OffScreenIsIgnoredOrClamped) {
  TextScreen s;
  s.Put(0, 1, 'x', 0x07);
  s.Put(26, 1, 'x', 0x07);
  s.Put(1, 81, 'x', 0x07);
  EXPECT_EQ(s.At(0, 0), (Cell{' ', 0x07}));
  // Column 1 of every row is checked because an unchecked column 81 in row 1 would fall on row 2,
  // column 1 in a row-by-row buffer.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.At(r, 1).ch, ' ');
  s.SetCursor(-3, 200);
  EXPECT_EQ(s.cursor_row, 1);
  EXPECT_EQ(s.cursor_col, 80);
  s.SetRegion(1, 23);
  s.SetRegion(20, 5);  // empty: refused
  EXPECT_EQ(s.region_top, 1);
  EXPECT_EQ(s.region_bottom, 23);
  s.SetRegion(0, 99);
  EXPECT_EQ(s.region_top, 1);
  EXPECT_EQ(s.region_bottom, 25);
}

TEST(TextScreen, ClearsUseTheDrawingColour) {
  TextScreen s;
  Type(s, "abcdef");
  s.Put(24, 1, 's', 0x70);
  s.SetCursor(1, 3);
  s.attr = 0x40;
  // The clear includes the cursor's own cell: from column 3, "ab" stays in its old colour and the
  // rest turns to 0x40.
  s.ClearToEndOfLine();
  EXPECT_EQ(RowText(s, 1, 1, 4), "ab  ");
  EXPECT_EQ(s.At(1, 3).attr, 0x40);
  EXPECT_EQ(s.At(1, 2).attr, 0x07);
  s.SetRegion(1, 23);
  s.ClearRegion();
  EXPECT_EQ(s.At(1, 1), (Cell{' ', 0x40}));
  EXPECT_EQ(s.At(24, 1).ch, 's');
  // The region is still rows 1 to 23 here, and ClearAll goes past it to the status rows.
  s.ClearAll();
  EXPECT_EQ(s.At(24, 1), (Cell{' ', 0x40}));
}

TEST(TextScreen, CopyIsRowByRowWithTheAttributeHigh) {
  TextScreen s;
  s.Put(1, 1, 'A', 0x1F);
  s.Put(2, 1, 0x00, 0x8C);
  s.Put(25, 80, 0xDB, 0x70);
  // One word for each cell, 80 x 25. CopyTo gets only a pointer, so the caller must provide the
  // full size. A cell's index is (row - 1) * 80 + col - 1: row 2, column 1 is 80 and the last cell
  // is 1999.
  std::vector<uint16_t> image(2000);
  s.CopyTo(image.data());
  EXPECT_EQ(image[0], 0x1F41);
  EXPECT_EQ(image[80], 0x8C00);
  EXPECT_EQ(image[1999], 0x70DB);
  EXPECT_EQ(image[1], 0x0720);
}

TEST(TextScreen, ChangesGrowOnlyWithChanges) {
  TextScreen s;
  uint64_t before = s.changes;
  s.Put(3, 3, ' ', 0x07);  // the cell already holds this
  EXPECT_EQ(s.changes, before);
  s.Put(3, 3, 'x', 0x07);
  EXPECT_GT(s.changes, before);
}

class HeadlessConsole : public testing::KestrelTest {};

TEST_F(HeadlessConsole, ResetIsBlankAndHasNoTerminal) {
  console::Write("\x1b[1;31mhi");
  console::Reset();
  EXPECT_FALSE(console::HasTerminal());
  EXPECT_EQ(console::ReadCell(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(console::CursorRow(), 1);
  EXPECT_EQ(console::CursorCol(), 1);
  EXPECT_EQ(console::Screen().attr, 0x07);
  // The bold red set before Reset must not colour this character.
  console::Write("x");
  EXPECT_EQ(console::ReadCell(1, 1), (Cell{'x', 0x07}));  // no colour left over
}

TEST_F(HeadlessConsole, OpenWithConsoleNoneStaysHeadless) {
  setenv("KESTREL_CONSOLE", "none", 1);
  console::Open(false);
  // The environment belongs to the whole process, so the setting is removed before a later test
  // can open the console with it.
  unsetenv("KESTREL_CONSOLE");
  EXPECT_FALSE(console::HasTerminal());
  console::PutText(24, 1, "status", 0, 7);
  console::Flush();
  EXPECT_EQ(console::ReadCell(24, 1), (Cell{'s', 0x70}));
  // The test's key source is taken out for this one read, so that it cannot supply the answer, and
  // then put back.
  UseKeySource(nullptr);
  EXPECT_EQ(ReadLocalKey(), "");  // headless: no keys
  UseKeySource(&keys);
}

TEST_F(HeadlessConsole, OpenOnSomethingNotATerminalStaysHeadless) {
  // /dev/null opens without error but is no terminal, so a successful open alone must not count as
  // having one.
  setenv("KESTREL_CONSOLE", "/dev/null", 1);
  console::Open(false);
  unsetenv("KESTREL_CONSOLE");
  EXPECT_FALSE(console::HasTerminal());
}

TEST_F(HeadlessConsole, PutTextColoursClipsAndLeavesTheCursor) {
  console::SetCursor(5, 6);
  // Foreground 30 is 16 + 14: colour 14 with the blink bit 0x80. With background 4 as 0x40 that
  // makes 0xCE. From column 75 only "ABCDEF" fits, and the last two letters are dropped.
  console::PutText(24, 75, "ABCDEFGH", 30, 4);  // fg 16-31 blinks
  EXPECT_EQ(console::ReadCell(24, 75), (Cell{'A', 0xCE}));
  EXPECT_EQ(console::ReadCell(24, 80), (Cell{'F', 0xCE}));
  EXPECT_EQ(console::ReadCell(25, 1), (Cell{' ', 0x07}));  // nothing runs into the next row
  EXPECT_EQ(console::CursorRow(), 5);
  EXPECT_EQ(console::CursorCol(), 6);
}

TEST_F(HeadlessConsole, DrawingColourServesTeletypeAndClears) {
  // White on blue gives attribute 0x1F, the background in the high four bits.
  console::SetColour(15, 1);
  console::Teletype("\x1b[2J");  // teletype shows the bytes, it does not interpret them
  EXPECT_EQ(console::ReadCell(1, 1), (Cell{0x1b, 0x1F}));
  EXPECT_EQ(console::ReadCell(1, 2), (Cell{'[', 0x1F}));
  console::SetRegion(1, 23);
  console::SetColour(7, 0);
  console::ClearRegion();
  EXPECT_EQ(console::ReadCell(1, 1), (Cell{' ', 0x07}));
  console::ShowCursor(false);
  EXPECT_FALSE(console::Screen().cursor_visible);
  console::Beep();
  EXPECT_EQ(console::Screen().beeps, 1);
  std::vector<uint16_t> image(2000);
  // Yellow on red is 0x4E and 'Z' is 0x5A, so the copied word is 0x4E5A. The colours come from the
  // call, not from the 7 on 0 set above.
  console::PutText(1, 1, "Z", 14, 4);
  console::CopyScreen(image.data());
  EXPECT_EQ(image[0], 0x4E5A);
}

}  // namespace
}  // namespace kestrel
