// Screen clearing, clearing to the end of a row, the screen copy, large letters,
// the backspace erase, attribute bytes and the wait.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "platform/system/clock.h"
#include "screen/clreol.h"
#include "screen/display.h"
#include "screen/scrsave.h"
#include "screen/utilities.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

// A literal macro, so the compiler joins it to the text beside it, as in ESC "[2J", and the hex
// escape ends with its own literal whatever character comes next.
#define ESC "\x1b"

using testing::KestrelTest;

// The tests set the caller's flags, call one screen routine and then look at both sides of it: the
// bytes in link->sent and the cells and cursor read back from the console. The position in out is
// a third piece of state, which can differ from the console's cursor.
class ScreenUtilitiesTest : public KestrelTest {
 protected:
  // Leaves an open port and a remote caller with ANSI, the flags using -1 for true. Without the
  // open link nothing sent would reach link->sent. The region ends at row 23, which keeps the
  // status line on row 25 out of scrolling.
  void SetUp() override {
    KestrelTest::SetUp();
    uint16_t status = 0;
    ASSERT_TRUE(KitOpen(1, 0, 0, status));
    caller.local_mode = 0;
    caller.local_display = -1;
    caller.ansi_detected = -1;
    caller.ansi_mode = -1;
    console::SetRegion(1, 23);
  }

  // Every cell of the screen a '.' in yellow on blue, so any change shows.
  static void FillScreen() {
    for (int row = 1; row <= 25; ++row) console::PutText(row, 1, std::string(80, '.'), 14, 1);
  }

  // The whole screen as 2000 words, so one comparison finds a change of character or colour in any
  // cell.
  static ScreenImage Snapshot() {
    ScreenImage image{};
    console::CopyScreen(image.data());
    return image;
  }

  // Characters only. A check on colour has to use ReadCell.
  static std::string Cells(int row, int col, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += static_cast<char>(console::ReadCell(row, col + i).ch);
    return s;
  }
};

// Has to match what FillScreen writes: yellow 14 on blue 1 is 1 * 16 + 14 = 0x1E.
constexpr Cell kFilled{'.', 0x1E};

TEST_F(ScreenUtilitiesTest, ClearScreenReachesEachSideAsRouted) {
  struct Case {
    const char* name;
    int bg;
    int16_t ansi_detected, local_mode, local_display;
    std::string sent;
    int cleared_attr;  // -1: the local screen is left alone
  };
  // Only the low three bits of the colour count: 12 gives 4, 40 gives 0 and 23 gives 7. The local
  // attribute is bright white on that colour, so 12 ends as 4 * 16 + 15 = 0x4F. ANSI numbers the
  // colours differently, hence 41 for red 4. A plain caller's colour is dropped on the local
  // screen too, which clears to 0x07.
  const Case cases[] = {
      {"light red clears to red", 12, -1, 0, -1, ESC "[1;37;41m" ESC "[2J", 0x4F},
      {"40 clears to black", 40, -1, 0, -1, ESC "[1;37;40m" ESC "[2J", 0x0F},
      {"23 loses 16", 23, -1, 0, -1, ESC "[1;37;47m" ESC "[2J", 0x7F},
      {"plain caller gets a form feed", 4, 0, 0, -1, "\f", 0x07},
      {"display off still sends", 2, -1, 0, 0, ESC "[1;37;42m" ESC "[2J", -1},
      {"local call sends nothing", 1, -1, 1, -1, "", 0x1F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console::Reset();
    console::SetRegion(1, 23);
    FillScreen();
    link->sent.clear();
    caller.ansi_detected = c.ansi_detected;
    caller.local_mode = c.local_mode;
    caller.local_display = c.local_display;
    // Away from 1,1, so that the move home shows even where nothing is sent or drawn.
    out.cursor_row = 9;
    out.cursor_col = 9;

    ClearScreen(c.bg);

    EXPECT_EQ(link->sent, c.sent);
    EXPECT_EQ(out.cursor_row, 1);
    EXPECT_EQ(out.cursor_col, 1);
    // With the display off the position in out still goes home, but the console keeps its dots,
    // the status line's row included.
    if (c.cleared_attr < 0) {
      EXPECT_EQ(console::ReadCell(1, 1), kFilled);
      EXPECT_EQ(console::ReadCell(25, 60), kFilled) << "no status line with the display off";
      continue;
    }
    EXPECT_EQ(console::ReadCell(1, 1), (Cell{' ', static_cast<uint8_t>(c.cleared_attr)}));
    EXPECT_EQ(console::ReadCell(23, 80), (Cell{' ', static_cast<uint8_t>(c.cleared_attr)}));
    EXPECT_EQ(Cells(25, 60, 9), "HOME=Help") << "the status line is redrawn";
    EXPECT_EQ(console::CursorRow(), 1);
    EXPECT_EQ(console::CursorCol(), 1);
  }
}

TEST_F(ScreenUtilitiesTest, ClreolOutsideRows1To23OrColumns1To80DoesNothing) {
  // Each place breaks one limit only, mostly by a single step, so a missing test for any side
  // shows up.
  const std::pair<int, int> places[] = {{24, 1}, {0, 1}, {1, 0}, {1, 81}, {25, 5}};
  FillScreen();
  const ScreenImage before = Snapshot();
  for (auto [row, col] : places) {
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
    out.cursor_row = 7;
    out.cursor_col = 7;
    CLREOL(row, col, 4);
    EXPECT_EQ(link->sent, "");
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(out.cursor_row, 7);
    EXPECT_EQ(out.cursor_col, 7);
  }
}

TEST_F(ScreenUtilitiesTest, ClreolClearsBothSidesAndPlacesTheCursor) {
  struct Case {
    const char* name;
    int16_t local_mode, ansi_detected;
    std::string sent;
    int end_row, end_col;
  };
  // For the ANSI caller the cursor is placed, the colour is set to white on red, and the erase to
  // the end of the row paints with it; then the cursor is placed again and the colour reset. The
  // local screen gets 0x4F in all three cases, unlike ClearScreen, which drops the colour for a
  // plain caller.
  const Case cases[] = {
      {"remote with ANSI", 0, -1,
       ESC "[5;10f" ESC "[0;30;40m" ESC "[0m" ESC "[1;37;41m" ESC "[0K" ESC "[5;10f" ESC
           "[0;30;40m" ESC "[0m",
       5, 10},
      {"remote without ANSI gets no escape bytes", 0, 0, "", 5, 10},
      {"local call keeps the cursor", 1, -1, "", 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console::Reset();
    console::SetRegion(1, 23);
    FillScreen();
    link->sent.clear();
    caller.local_mode = c.local_mode;
    caller.ansi_detected = c.ansi_detected;
    out.cursor_row = 2;
    out.cursor_col = 3;

    CLREOL(5, 10, 4);

    EXPECT_EQ(link->sent, c.sent);
    EXPECT_EQ(Cells(5, 1, 9), ".........");
    for (int col = 10; col <= 80; ++col)
      ASSERT_EQ(console::ReadCell(5, col), (Cell{' ', 0x4F})) << "column " << col;
    // The first cell after column 80 of row 5: a clear that ran one cell too far would blank it.
    EXPECT_EQ(console::ReadCell(6, 1), kFilled);
    EXPECT_EQ(out.cursor_row, c.end_row);
    EXPECT_EQ(out.cursor_col, c.end_col);
    EXPECT_EQ(console::CursorRow(), c.end_row);
    EXPECT_EQ(console::CursorCol(), c.end_col);
  }
}

// Filling column 80 of row 23, the last cell of the region, could push the region up a row;
// "above" would then leave row 22.
TEST_F(ScreenUtilitiesTest, ClreolOnTheBottomRowDoesNotScroll) {
  DisplayText("above", {.row = 22, .col = 1});
  DisplayText("bottom", {.row = 23, .col = 1});
  CLREOL(23, 1, 0);
  EXPECT_EQ(Cells(22, 1, 5), "above");
  EXPECT_EQ(Cells(23, 1, 6), "      ");
}

TEST_F(ScreenUtilitiesTest, ScrsaveCopiesEveryCellInScreenOrder) {
  console::PutText(1, 1, "A", 14, 1);
  console::PutText(12, 40, "B", 31, 4);
  console::PutText(25, 80, "C", 0, 7);
  ScreenImage image{};
  // A value that none of the checked cells should hold, so a cell the copy skips is noticed.
  image.fill(0xFFFF);
  SCRSAVE(image, 0, 1);
  // The character is in the low byte and the attribute in the high one; << binds tighter than |,
  // so this is 0x1E41.
  EXPECT_EQ(image[0], 'A' | 0x1E << 8);
  // The index is (row - 1) * 80 + (col - 1). Foreground 31 is 15 plus the blink bit: 0x80 + 4 * 16
  // + 15 = 0xCF.
  EXPECT_EQ(image[11 * 80 + 39], 'B' | 0xCF << 8);
  EXPECT_EQ(image[1999], 'C' | 0x70 << 8);
  EXPECT_EQ(image[1], ' ' | 0x07 << 8);
}

TEST_F(ScreenUtilitiesTest, BigTextDrawsTheGlyphDotsAndLeavesTheRestAlone) {
  FillScreen();
  const std::string word = "ERROR!";
  BigText(word, "#", 8, 20, PackAttr(31, 4));
  std::set<int> blocks_drawn;
  int last_row = 0, last_col = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      // Row s of the glyph, letter i and bit b. Outside the text these can be negative or too
      // large, so the dot test below relies on && stopping at inside before it indexes or shifts.
      // Six letters of 8 columns from column 20 end at 67.
      const int s = row - 8, i = (col - 20) / 8, b = (col - 20) % 8;
      const bool inside = s >= 0 && s < 8 && col >= 20 && col <= 67;
      const bool dot = inside && (FontGlyph(static_cast<uint8_t>(word[i]))[s] & (0x80 >> b));
      const Cell want = dot ? Cell{'#', 207} : kFilled;
      ASSERT_EQ(console::ReadCell(row, col), want) << "row " << row << " col " << col;
      if (dot) {
        blocks_drawn.insert(i);
        last_row = row;
        last_col = col;
      }
    }
  }
  EXPECT_EQ(blocks_drawn.size(), 6u) << "every letter leaves dots";
  // The cursor rests on the last dot in reading order, not on the column after it.
  EXPECT_EQ(console::CursorRow(), last_row);
  EXPECT_EQ(console::CursorCol(), last_col);
}

TEST_F(ScreenUtilitiesTest, BigTextDefaultsAndEdges) {
  FillScreen();
  const ScreenImage before = Snapshot();
  BigText("", "#", 1, 1, 0x0F);
  EXPECT_EQ(Snapshot(), before) << "an empty text draws nothing";

  BigText("I", "", 1, 1, 0x0F);
  std::set<uint8_t> drawn;
  for (int row = 1; row <= 8; ++row)
    for (int col = 1; col <= 8; ++col) drawn.insert(console::ReadCell(row, col).ch);
  EXPECT_TRUE(drawn.count(219)) << "the full block stands in for an empty drawing character";

  // Off the right edge: dots past column 80 are dropped, never wrapped.
  FillScreen();
  BigText("WW", "#", 18, 75, 0x0F);
  // The first W covers columns 75 to 82 and the second starts at 83. A wrapped dot of row 18 would
  // land at column 1 of row 19, so the check starts there.
  for (int row = 19; row <= 25; ++row) EXPECT_EQ(console::ReadCell(row, 1), kFilled);
  EXPECT_EQ(console::ReadCell(18, 75).ch, '#');
}

TEST_F(ScreenUtilitiesTest, FontHasADistinctGlyphForEveryPrintableCode) {
  std::set<std::vector<uint8_t>> seen;
  for (int ch = 33; ch <= 126; ++ch) {
    SCOPED_TRACE(std::string(1, static_cast<char>(ch)));
    const uint8_t* g = FontGlyph(static_cast<uint8_t>(ch));
    std::vector<uint8_t> rows(g, g + 8);
    EXPECT_NE(rows, std::vector<uint8_t>(8, 0)) << "blank glyph";
    EXPECT_TRUE(seen.insert(rows).second) << "same glyph as another code";
  }
  const uint8_t* blank = FontGlyph(' ');
  EXPECT_EQ(std::vector<uint8_t>(blank, blank + 8), std::vector<uint8_t>(8, 0));
  const uint8_t* high = FontGlyph(200);
  EXPECT_EQ(std::vector<uint8_t>(high, high + 8), std::vector<uint8_t>(8, 0));
}

TEST_F(ScreenUtilitiesTest, EraseLeftBlanksTheCellBeforeTheCursor) {
  struct Case {
    int row, col;          // cursor before
    int want_row, want_col;  // the blanked cell
    int next_row, next_col;  // cursor after
  };
  // Writing the blank moves the cursor on by one, so it ends where it began: from 5,1 the blank
  // goes to 4,80 and the cursor returns to 5,1. At 1,1 there is no cell before it, so that cell
  // itself is blanked and the cursor ends at 1,2.
  const Case cases[] = {
      {5, 10, 5, 9, 5, 10},
      {5, 1, 4, 80, 5, 1},
      {1, 1, 1, 1, 1, 2},
      {1, 2, 1, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
    FillScreen();
    console::SetCursor(c.row, c.col);
    int row = 0, col = 0;
    EraseLeft(row, col);
    EXPECT_EQ(row, c.want_row);
    EXPECT_EQ(col, c.want_col);
    EXPECT_EQ(console::ReadCell(c.want_row, c.want_col), (Cell{' ', 0x1E})) << "colour kept";
    EXPECT_EQ(console::CursorRow(), c.next_row);
    EXPECT_EQ(console::CursorCol(), c.next_col);
  }
}

TEST_F(ScreenUtilitiesTest, PackAndUnpackAttrRoundTrip) {
  EXPECT_EQ(PackAttr(31, 4), 207);
  EXPECT_EQ(PackAttr(14, 1), 0x1E);
  // All 32 * 8 = 256 pairs fit 0 to 255 and come back unchanged, so no two share an attribute.
  for (int fg = 0; fg <= 31; ++fg) {
    for (int bg = 0; bg <= 7; ++bg) {
      SCOPED_TRACE(std::to_string(fg) + " on " + std::to_string(bg));
      const int attr = PackAttr(fg, bg);
      ASSERT_GE(attr, 0);
      ASSERT_LE(attr, 255);
      int f = -1, b = -1;
      UnpackAttr(attr, f, b);
      EXPECT_EQ(f, fg);
      EXPECT_EQ(b, bg);
    }
  }
}

TEST_F(ScreenUtilitiesTest, WaitSecondsCountsEighteenTicksASecond) {
  const int64_t ms0 = clock.MonotonicMs();
  WaitSeconds(0);
  WaitSeconds(-2);
  EXPECT_EQ(clock.MonotonicMs(), ms0) << "no wait at all";

  const int64_t ticks0 = TickCount();
  WaitSeconds(3);
  EXPECT_EQ(TickCount() - ticks0, 54);
  const int64_t waited = clock.MonotonicMs() - ms0;
  // The wait may begin part-way through a tick, so 54 tick changes can take little more than 53
  // whole ticks: about 2911 ms at the least, and 2966 plus 5 at the most.
  EXPECT_GT(waited, 53 * 1000 / 18.2065);
  EXPECT_LE(waited, 54 * 1000 / 18.2065 + 5) << "finishes within a short step of the last tick";
}

// One wait to the end, which a hang-up during it cuts short; begun with the
// caller already gone it lasts its seconds, for the sysop to read what it shows.
TEST_F(ScreenUtilitiesTest, WaitSecondsIsOneWaitThatAHangUpEnds) {
  struct Case {
    const char* name;
    bool gone_before, hang_up_in_it;
    int64_t min_ms, max_ms;
    int waits;
  } cases[] = {
      {"a quiet caller", false, false, 2900, 2970, 1},
      {"a hang-up half a second in", false, true, 500, 500, 1},
      {"the caller gone before it", true, false, 2900, 2970, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link->carrier = !c.gone_before;
    clock.pause_waits = 0;
    // Stands in for the pause and moves the clock by hand. The hang-up comes only if the wait
    // asked to be woken by one; otherwise the full time passes and the 500 ms limit fails. A wait
    // made of short steps would show as more than one in pause_waits.
    clock.on_pause = [&](int max_ms, unsigned wake) {
      if (c.hang_up_in_it && (wake & kWakeOnHangup) != 0) {
        clock.Advance(500);
        link->carrier = false;
      } else {
        clock.Advance(max_ms);
      }
    };
    const int64_t ms0 = clock.MonotonicMs();
    WaitSeconds(3);
    const int64_t took = clock.MonotonicMs() - ms0;
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    EXPECT_EQ(clock.pause_waits, c.waits);
    // The lambda holds c and locals of the test by reference, so it must not stay set after the
    // loop.
    clock.on_pause = nullptr;
  }
}

}  // namespace
}  // namespace kestrel
