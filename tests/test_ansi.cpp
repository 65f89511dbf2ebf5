// The ANSI interpreter, fed byte strings (whole or in pieces); each case checks the
// cells, the drawing colour and the cursor they leave on a fresh screen.
#include "platform/console/ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

// Runs byte strings through the interpreter and compares the 25 x 80 screen behind it with what is
// expected. One table pairs input with results, and a single loop gives each entry its own screen
// and interpreter, so entries share no state and may stand in any order. Separate tests hold what
// the table has no field for: a screen colour changed between feeds, a sweep of every cell, and a
// reset in mid-sequence. Colours are attribute bytes: the low three bits are the foreground, 8
// makes it bright, the next three bits are the background and 0x80 is blink.
const std::string E = "\x1b";

// Rows and columns count from 1. Cells that a case does not list go unchecked, so a neighbour that
// must stay blank or unchanged has to be named.
struct CellWant {
  int row, col;
  char ch;
  int attr;  // -1: any
};

// The table fills this by position, so a field added anywhere but at the end shifts the values of
// existing entries. A case that sets the region must also spell out attr, which comes before it.
struct AnsiCase {
  std::string name;
  std::vector<std::string> pieces;  // fed one Feed call each
  std::vector<CellWant> cells;
  // A glyph in column 80 leaves the cursor there, and the wrap waits for the next glyph: X at
  // 25,80 ends at 25,80, while 80 x's and a y put the y at 2,1.
  int row, col;                     // the cursor afterwards
  // SGR numbers red 1 and blue 4, the attribute byte the other way round: 1;31;44 gives 8 + 4 +
  // 0x10 = 0x1C.
  int attr = 0x07;                  // the colour the sequences left in force
  // Bounds scrolling and clearing but not positioning: with 1 to 23, text can still be placed on
  // row 24, and it stays through both.
  int region_top = 1, region_bottom = 25;
};

// A negative n would become a huge size in the cast, and the string constructor would throw.
std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Built on the first call, when E already has its value; the entries are joined from E at run
// time. Later calls return the same table.
const std::vector<AnsiCase>& Cases() {
  static const std::vector<AnsiCase> cases = {
      {"plain text in the drawing colour", {"AB"}, {{1, 1, 'A', 7}, {1, 2, 'B', 7}}, 1, 3},
      {"position with H", {E + "[5;10HX"}, {{5, 10, 'X', 7}}, 5, 11},
      {"position with f", {E + "[12;3fY"}, {{12, 3, 'Y', 7}}, 12, 4},
      {"position defaults to home", {"abc" + E + "[HZ"}, {{1, 1, 'Z', 7}, {1, 2, 'b', 7}}, 1, 2},
      {"row only", {E + "[7HQ"}, {{7, 1, 'Q', 7}}, 7, 2},
      {"position clamped to the screen", {E + "[99;99HX"}, {{25, 80, 'X', 7}}, 25, 80},
      {"row and column 0 mean 1", {E + "[0;0HX"}, {{1, 1, 'X', 7}}, 1, 2},
      {"bright red on blue", {E + "[1;31;44mR"}, {{1, 1, 'R', 0x1C}}, 1, 2, 0x1C},
      {"the colour writer's sequence", {E + "[0;36;40mC"}, {{1, 1, 'C', 0x03}}, 1, 2, 0x03},
      {"blinking dim colour: 5 in place of 0", {E + "[5;36;40mC"}, {{1, 1, 'C', 0x83}}, 1, 2, 0x83},
      {"blinking bright: bold then blink", {E + "[1;37;40m" + E + "[5;37;40mE"}, {{1, 1, 'E', 0x8F}}, 1, 2, 0x8F},
      {"0 resets to white on black", {E + "[1;5;31;42m" + E + "[0mN"}, {{1, 1, 'N', 7}}, 1, 2, 7},
      {"empty m resets", {E + "[1;33m" + E + "[mN"}, {{1, 1, 'N', 7}}, 1, 2, 7},
      {"unknown colour numbers ignored", {E + "[1;31m" + E + "[22;39;49;7mN"}, {{1, 1, 'N', 0x0C}}, 1, 2, 0x0C},
      {"black on black", {E + "[0;30;40mk"}, {{1, 1, 'k', 0x00}}, 1, 2, 0x00},
      {"clear screen homes the cursor",
       {"hello", E + "[3;3Hthere", E + "[2J"},
       {{1, 1, ' ', 7}, {3, 3, ' ', 7}},
       1,
       1},
      {"clear screen in the new colour", {"x", E + "[1;37;41m" + E + "[2J"}, {{1, 1, ' ', 0x4F}, {25, 80, ' ', 0x4F}}, 1, 1, 0x4F},
      {"clear screen leaves the rows below the region",
       {E + "[24;1HS" + E + "[1;1HT" + E + "[2J"},
       {{24, 1, 'S', 7}, {1, 1, ' ', 7}},
       1,
       1,
       7,
       1,
       23},
      {"clear to end of line", {"ABCDEF" + E + "[1;3H" + E + "[K"}, {{1, 2, 'B', 7}, {1, 3, ' ', 7}, {1, 6, ' ', 7}}, 1, 3},
      {"clear to end of line, explicit 0", {"ABCDEF" + E + "[1;5H" + E + "[0K"}, {{1, 4, 'D', 7}, {1, 5, ' ', 7}}, 1, 5},
      {"clear to end of line in the colour", {"ABC" + E + "[1;2H" + E + "[44m" + E + "[K"}, {{1, 2, ' ', 0x17}, {1, 80, ' ', 0x17}}, 1, 2, 0x17},
      {"other line clears are not the driver's", {"ABC" + E + "[1;2H" + E + "[1K" + E + "[2K"}, {{1, 1, 'A', 7}, {1, 2, 'B', 7}}, 1, 2},
      {"carriage return and line feed", {"ab\r\ncd"}, {{1, 1, 'a', 7}, {2, 1, 'c', 7}, {2, 2, 'd', 7}}, 2, 3},
      {"backspace moves left without erasing", {"ab\bX"}, {{1, 1, 'a', 7}, {1, 2, 'X', 7}}, 1, 3},
      {"backspace stops at column 1", {"\b\bX"}, {{1, 1, 'X', 7}}, 1, 2},
      {"bell is not shown", {"a\ab"}, {{1, 1, 'a', 7}, {1, 2, 'b', 7}}, 1, 3},
      {"form feed clears and homes", {E + "[5;5Hzz\fQ"}, {{1, 1, 'Q', 7}, {5, 5, ' ', 7}}, 1, 2},
      {"cursor moves", {E + "[10;10H" + E + "[2A" + E + "[3C" + E + "[B" + E + "[DX"}, {{9, 12, 'X', 7}}, 9, 13},
      {"save and restore", {E + "[4;4H" + E + "[s" + E + "[20;20H" + E + "[uX"}, {{4, 4, 'X', 7}}, 4, 5},
      {"private mode consumed", {E + "[?25lX"}, {{1, 1, 'X', 7}, {1, 2, ' ', 7}}, 1, 2},
      {"device status query consumed", {E + "[6nX"}, {{1, 1, 'X', 7}}, 1, 2},
      {"unknown final byte consumed", {E + "[1;2;3zX"}, {{1, 1, 'X', 7}}, 1, 2},
      {"two-byte escape consumed", {E + "cX"}, {{1, 1, 'X', 7}}, 1, 2},
      {"character set escape consumed", {E + "(BX"}, {{1, 1, 'X', 7}}, 1, 2},
      {"split across calls", {E, "[", "3;", "4", "HZ"}, {{3, 4, 'Z', 7}}, 3, 5},
      {"colour split across calls", {E + "[1;3", "2mG"}, {{1, 1, 'G', 0x0A}}, 1, 2, 0x0A},
      {"escape inside a sequence starts a new one", {E + "[12" + E + "[2;2HW"}, {{2, 2, 'W', 7}, {1, 1, ' ', 7}}, 2, 3},
      {"control byte inside a sequence runs and drops it", {"ab" + E + "[3\rX"}, {{1, 1, 'X', 7}, {1, 2, 'b', 7}}, 1, 2},
      {"overlong sequence swallowed to its final byte",
       {E + "[" + Repeat('1', 200) + "mX"},
       {{1, 1, 'X', 7}, {1, 2, ' ', 7}},
       1,
       2},
      {"huge numbers do not overflow", {E + "[99999999999999999999;5HX"}, {{25, 5, 'X', 7}}, 25, 6},
      {"control-range bytes are glyphs", {std::string("\x01\x1a", 2)}, {{1, 1, '\x01', 7}, {1, 2, '\x1a', 7}}, 1, 3},
      {"high bytes are glyphs", {"\xc9\xcd\xbb"}, {{1, 1, '\xc9', 7}, {1, 3, '\xbb', 7}}, 1, 4},
      {"line feed scrolls at the region's bottom",
       {"top\r\n", E + "[24;1Hstatus", E + "[23;1Hlast\n"},
       {{1, 1, ' ', 7}, {22, 1, 'l', 7}, {23, 1, ' ', 7}, {24, 1, 's', 7}},
       23,
       5,
       7,
       1,
       23},
      {"80 columns then more wraps once", {Repeat('x', 80) + "y"}, {{1, 80, 'x', 7}, {2, 1, 'y', 7}}, 2, 2},
      {"80 columns then CR LF adds no empty line", {Repeat('x', 80) + "\r\ny"}, {{2, 1, 'y', 7}, {3, 1, ' ', 7}}, 2, 2},
  };
  return cases;
}

TEST(AnsiInterpreter, TableOfByteStrings) {
  for (const AnsiCase& c : Cases()) {
    // Every entry fails from the same few lines, so the name is what tells them apart.
    SCOPED_TRACE(c.name);
    TextScreen screen;
    // Comes before any Feed, because a clear or scroll in the pieces has to meet these bounds.
    screen.SetRegion(c.region_top, c.region_bottom);
    AnsiInterpreter ansi(screen);
    // The same interpreter takes all the pieces, as a sequence cut between calls completes only if
    // its state outlives the call.
    for (const std::string& p : c.pieces) ansi.Feed(p);
    for (const CellWant& w : c.cells) {
      SCOPED_TRACE(testing::Message() << "cell " << w.row << "," << w.col);
      Cell got = screen.At(w.row, w.col);
      // Where char is signed, '\xc9' is -55; the cast makes it 201, the byte that was fed.
      EXPECT_EQ(got.ch, static_cast<uint8_t>(w.ch));
      if (w.attr >= 0) {
        EXPECT_EQ(got.attr, w.attr);
      }
    }
    EXPECT_EQ(screen.cursor_row, c.row);
    EXPECT_EQ(screen.cursor_col, c.col);
    EXPECT_EQ(ansi.attr(), c.attr);
    EXPECT_EQ(screen.attr, 0x07);  // the drawing colour is not the sequences'
  }
}

TEST(AnsiInterpreter, KeepsItsColourApartFromTheDrawingColour) {
  // Direct writes set the drawing colour between pieces of coloured text; a blink
  // sequence that does not reset must build on the sequences' colour, not on it.
  TextScreen screen;
  AnsiInterpreter ansi(screen);
  // The closing 0 puts the sequences' colour back to 0x07, the base for the next piece.
  ansi.Feed(E + "[0;34;40mA" + E + "[0m");
  screen.attr = 0x0F;
  // With no 0 in it, this keeps the bright bit of whatever it builds on: from 0x07 it gives 0x82,
  // from the screen's 0x0F it would give 0x8A.
  ansi.Feed(E + "[5;32;40mB");
  EXPECT_EQ(screen.At(1, 1).attr, 0x01);
  EXPECT_EQ(screen.At(1, 2).attr, 0x82);
  EXPECT_EQ(screen.attr, 0x0F);
  // Bypasses the interpreter and lands at column 3, where B left the shared cursor.
  screen.Teletype('C');
  EXPECT_EQ(screen.At(1, 3).attr, 0x0F);
}

TEST(AnsiInterpreter, NoEscapeByteEverReachesTheScreen) {
  // Whatever a caller's name or a catalogue line holds, no ESC and no part of a
  // recognised sequence is left standing as text.
  const std::vector<std::string> hostile = {
      E + "]0;title\a" + E + "[31m",
      E + E + E + "[[[",
      E + "[" + Repeat(';', 500) + "H",
      E + "P1;2|data" + E + "\\",
  };
  for (const std::string& h : hostile) {
    SCOPED_TRACE(h);
    TextScreen screen;
    AnsiInterpreter ansi(screen);
    ansi.Feed(h);
    // All 2000 cells are searched, since such input may move the cursor away from where its text
    // began.
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) EXPECT_NE(screen.At(row, col).ch, 27);
  }
}

TEST(AnsiInterpreter, ResetForgetsAPartialSequence) {
  TextScreen screen;
  AnsiInterpreter ansi(screen);
  ansi.Feed(E + "[5;");
  // Without this, the two pieces would join into a move to 5,5 and leave both cells checked below
  // blank.
  ansi.Reset();
  ansi.Feed("5H");
  EXPECT_EQ(screen.At(1, 1).ch, '5');
  EXPECT_EQ(screen.At(1, 2).ch, 'H');
}

}  // namespace
}  // namespace kestrel
