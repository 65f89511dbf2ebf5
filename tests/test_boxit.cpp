// Boxes: frame pieces, title placement, fill and the shadow read back from the cells.
#include <cstdint>
#include <string>

#include "dropfiles/caller_record.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "screen/boxit.h"
#include "screen/display.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

// Draws boxes with BOXIT and checks the result in two places: the cells of the console and the
// bytes that link collected for the caller. The fixture opens the link and sets the caller flags
// before each test. SmallBox supplies one fixed box, so the tests vary just the style, title, fill
// or shadow. Tests about untouched cells first paint the screen with FillScreen and then compare
// against Filled, which must use the same letter formula and colours.
#define ESC "\x1b"

using testing::KestrelTest;

// An attribute byte is background times 16 plus foreground: 4 and 0 give 0x40, 1 and 14 give 0x1E.
// The colour arguments in SmallBox must agree with both constants.
constexpr uint8_t kFrameAttr = 0x40;  // black on red
constexpr uint8_t kTitleAttr = 0x1E;  // yellow on blue

class BoxitTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    uint16_t status = 0;
    ASSERT_TRUE(KitOpen(1, 0, 0, status));
    // Remote, ANSI-capable caller with the local display on; the tests that search link->sent for
    // colour sequences depend on this state.
    caller.local_mode = 0;
    caller.local_display = -1;
    caller.ansi_detected = -1;
    caller.ansi_mode = -1;
    // RowsBelow23AreWrittenOnRow23 expects box output to stay within these rows. PutText is not
    // held to them, since FillScreen also reaches rows 24 and 25.
    console::SetRegion(1, 23);
  }

  // Letters in yellow on blue everywhere, so a shadow has something to dim.
  static void FillScreen() {
    // The letter depends on the column alone (column 22 gives 'w', column 80 gives 'c'), so text
    // shifted sideways is noticed. All letters are lower case and cannot be mistaken for the fill
    // 'Z'.
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col)
        console::PutText(row, col, std::string(1, static_cast<char>('a' + col % 26)), 14, 1);
  }
  static Cell Filled(int col) { return Cell{static_cast<uint8_t>('a' + col % 26), 0x1E}; }

  static std::string Cells(int row, int col, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += static_cast<char>(console::ReadCell(row, col + i).ch);
    return s;
  }

  // A box at rows 3-6, columns 10-21: inner width 10.
  static void SmallBox(int style, std::string_view title, int fill_fg = 0, int fill_bg = 0,
                       int shadow_bg = -1) {
    // The defaults mean no fill (0 on 0) and no shadow (-1). The frame is 0 on 4 and the title 14
    // on 1.
    BOXIT(3, 10, 6, 21, style, 0, 4, fill_fg, fill_bg, 'Z', shadow_bg, title, 14, 1);
  }
};

// The top edge of the 12-cell test box with no title on it.
std::string PlainTopEdge() {
  std::string edge(1, '\xDA');
  edge.append(10, '\xC4');
  edge += '\xBF';
  return edge;
}

TEST_F(BoxitTest, TitleIsCentredBetweenTeesOrDropped) {
  struct Case {
    const char* title;
    std::string top;   // row 3, columns 10-21
    int frame_left;    // frame cells before the title
  };
  // The inner width of 10 must hold two tees, two blanks and the title, so six letters are the
  // limit. What is left over is split with the odd piece on the right: "ABC" leaves 3, one line
  // piece left and two right.
  const Case cases[] = {
      {"ABCDEF", "\xDA\xB4 ABCDEF \xC3\xBF", 2},             // w - 4: the tees touch the corners
      {"ABCDEFG", PlainTopEdge(), 12},                         // w - 3: no title
      {"ABCDE", "\xDA\xB4 ABCDE \xC3\xC4\xBF", 2},           // odd leftover: extra piece right
      {"ABC", "\xDA\xC4\xB4 ABC \xC3\xC4\xC4\xBF", 3},
      {"AB", "\xDA\xC4\xC4\xB4 AB \xC3\xC4\xC4\xBF", 4},
      {"", PlainTopEdge(), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    console::Reset();
    SmallBox(1, c.title);
    EXPECT_EQ(Cells(3, 10, 12), c.top);
    // A frame_left of 12 marks a case without a title, so the whole edge must have the frame
    // colour. Otherwise the two blanks around the title count as title cells.
    const int title_len = c.frame_left == 12 ? 0 : static_cast<int>(std::string(c.title).size()) + 2;
    for (int col = 10; col <= 21; ++col) {
      const bool in_title = col >= 10 + c.frame_left && col < 10 + c.frame_left + title_len;
      EXPECT_EQ(console::ReadCell(3, col).attr, in_title ? kTitleAttr : kFrameAttr) << col;
    }
  }
}

TEST_F(BoxitTest, TheCallerGetsThePiecesWhereTheSysopSeesThem) {
  SmallBox(1, "ABCDEF");
  // The edge is sent as three runs, each with its own position, colour and reset. The title starts
  // at column 12 and takes 8 cells, so the last run starts at 20. PC colours 4 and 1 become ANSI
  // 41 and 44, because the two schemes number red and blue the other way round.
  const std::string top = ESC "[3;10f" ESC "[0;30;41m" "\xDA\xB4" ESC "[0m" ESC "[3;12f" ESC
                          "[1;33;44m" " ABCDEF " ESC "[0m" ESC "[3;20f" ESC "[0;30;41m" "\xC3\xBF" ESC
                          "[0m";
  EXPECT_EQ(link->sent.substr(0, top.size()), top);
  const std::string bottom = ESC "[6;10f" ESC "[0;30;41m" "\xC0" + std::string(10, '\xC4') + "\xD9" ESC "[0m";
  EXPECT_EQ(link->sent.substr(link->sent.size() - bottom.size()), bottom);
}

TEST_F(BoxitTest, EachStyleUsesItsPieces) {
  struct Case {
    int style;
    uint8_t tl, tr, bl, br, side, line, before, after;
  };
  // With "AB" the tees fall on columns 13 and 18, around " AB " on 14 to 17. Styles 0 and 5, on
  // either side of the drawn ones, give blanks that still carry the frame colour.
  const Case cases[] = {
      {1, 218, 191, 192, 217, 179, 196, 180, 195}, {2, 201, 187, 200, 188, 186, 205, 181, 198},
      {3, 214, 183, 211, 189, 186, 196, 180, 195}, {4, 213, 184, 212, 190, 179, 205, 181, 198},
      {0, 32, 32, 32, 32, 32, 32, 32, 32},         {5, 32, 32, 32, 32, 32, 32, 32, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    console::Reset();
    SmallBox(c.style, "AB");
    EXPECT_EQ(console::ReadCell(3, 10).ch, c.tl);
    EXPECT_EQ(console::ReadCell(3, 11).ch, c.line);
    EXPECT_EQ(console::ReadCell(3, 13).ch, c.before);
    EXPECT_EQ(console::ReadCell(3, 18).ch, c.after);
    EXPECT_EQ(console::ReadCell(3, 21).ch, c.tr);
    EXPECT_EQ(console::ReadCell(4, 10).ch, c.side);
    EXPECT_EQ(console::ReadCell(5, 21).ch, c.side);
    EXPECT_EQ(console::ReadCell(6, 10).ch, c.bl);
    EXPECT_EQ(console::ReadCell(6, 15).ch, c.line);
    EXPECT_EQ(console::ReadCell(6, 21).ch, c.br);
    EXPECT_EQ(console::ReadCell(4, 10).attr, kFrameAttr);
  }
}

TEST_F(BoxitTest, FillZeroOnZeroLeavesTheInsideAlone) {
  FillScreen();
  SmallBox(1, "", 0, 0);
  for (int row = 4; row <= 5; ++row)
    for (int col = 11; col <= 20; ++col) EXPECT_EQ(console::ReadCell(row, col), Filled(col));
  EXPECT_EQ(console::ReadCell(4, 10).ch, 179);
  EXPECT_EQ(link->sent.find('Z'), std::string::npos) << "no fill reaches the caller either";

  // This box has to come second: its fill replaces the letters that the checks above compare.
  SmallBox(1, "", 15, 4);
  for (int row = 4; row <= 5; ++row)
    for (int col = 11; col <= 20; ++col) EXPECT_EQ(console::ReadCell(row, col), (Cell{'Z', 0x4F}));
  EXPECT_EQ(console::Screen().attr, 0x4F) << "the drawing colour is left at the fill colours";
}

TEST_F(BoxitTest, ShadowDimsTheCellsUnderIt) {
  FillScreen();
  console::PutText(5, 22, "P", 15, 0);  // bright: would dim to 7...
  console::PutText(5, 23, "Q", 3, 0);   // ...but the run takes the last cell's, 3 - 8 < 1: grey
  SmallBox(1, "", 15, 4, 1);

  // The strip beside the box covers columns 22 and 23 on rows 4 to 6. Each row's pair is
  // recoloured as one run, with the foreground of its last cell lowered by 8, or 8 itself when
  // that falls below 1.
  for (int row = 4; row <= 6; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const uint8_t attr = row == 5 ? 0x18 : 0x16;  // blue background, yellow 14 dims to 6
    EXPECT_EQ(console::ReadCell(row, 22).attr, attr);
    EXPECT_EQ(console::ReadCell(row, 23).attr, attr);
  }
  EXPECT_EQ(Cells(5, 22, 2), "PQ") << "the characters under the shadow stay";
  // The strip under the box runs from two columns right of its left side to two columns past its
  // right side, here 12 to 23.
  for (int col = 12; col <= 23; ++col) EXPECT_EQ(console::ReadCell(7, col), (Cell{Filled(col).ch, 0x16}));

  // The shadow begins one row down and two columns in.
  EXPECT_EQ(console::ReadCell(3, 22), Filled(22));
  EXPECT_EQ(console::ReadCell(7, 11), Filled(11));
  EXPECT_EQ(console::ReadCell(4, 24), Filled(24));
  EXPECT_EQ(console::ReadCell(8, 12), Filled(12));
  // Foreground 8 on blue is sent as bright black, 1;30;44, and both characters go out again in a
  // single run.
  EXPECT_NE(link->sent.find(ESC "[5;22f" ESC "[1;30;44m" "PQ" ESC "[0m"), std::string::npos);
}

TEST_F(BoxitTest, ShadowSkipsCellsOffTheScreen) {
  struct Case {
    int right;
    int shadow_cols;  // shadowed columns on the rows beside the box
  };
  // The shadow wants two columns past the right side. With the side on 79 just column 80 exists;
  // with it on 80 there is none.
  for (const Case& c : {Case{79, 1}, Case{80, 0}}) {
    SCOPED_TRACE("right side on column " + std::to_string(c.right));
    console::Reset();
    FillScreen();
    BOXIT(3, 60, 6, c.right, 1, 0, 4, 15, 4, ' ', 0, "", 0, 0);
    for (int row = 4; row <= 6; ++row) {
      EXPECT_EQ(console::ReadCell(row, c.right).ch, row == 6 ? 217 : 179) << "frame kept";
      if (c.shadow_cols == 1) {
        EXPECT_EQ(console::ReadCell(row, 80), (Cell{Filled(80).ch, 0x06}));
      }
      // In a screen stored row after row, column 81 would be column 1 of the next row, so a
      // missing bounds check would show here.
      EXPECT_EQ(console::ReadCell(row + 1, 1), Filled(1)) << "nothing wrapped to the next row";
    }
    for (int col = 62; col <= 80; ++col)
      EXPECT_EQ(console::ReadCell(7, col), (Cell{Filled(col).ch, 0x06})) << col;
    EXPECT_EQ(console::ReadCell(8, 1), Filled(1));
  }
}

TEST_F(BoxitTest, BannerBoxTouchesNothingOutsideItself) {
  FillScreen();
  BOXIT(3, 19, 8, 59, 1, 0, 4, 15, 4, 32, -1, "", 0, 4);
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const bool frame = (row == 3 || row == 8 || col == 19 || col == 59) && row >= 3 &&
                         row <= 8 && col >= 19 && col <= 59;
      const bool inside = row > 3 && row < 8 && col > 19 && col < 59;
      if (inside) {
        // ASSERT stops at the first wrong cell, which keeps a misplaced box from reporting
        // hundreds of them.
        ASSERT_EQ(console::ReadCell(row, col), (Cell{' ', 0x4F})) << row << "," << col;
      } else if (!frame) {
        ASSERT_EQ(console::ReadCell(row, col), Filled(col)) << row << "," << col;
      }
    }
  }
  EXPECT_EQ(console::ReadCell(8, 59), (Cell{217, kFrameAttr}));
}

TEST_F(BoxitTest, RowsBelow23AreWrittenOnRow23) {
  FillScreen();
  BOXIT(20, 10, 25, 20, 1, 0, 4, 0, 0, 0, -1, "", 0, 0);
  EXPECT_EQ(console::ReadCell(20, 10).ch, 218);
  // The left side's piece for row 23 shares this cell, so finding the corner shows that the bottom
  // line is drawn after the sides.
  EXPECT_EQ(console::ReadCell(23, 10).ch, 192) << "the bottom line lands on row 23";
  EXPECT_EQ(console::ReadCell(24, 10), Filled(10));
  EXPECT_EQ(console::ReadCell(25, 10), Filled(10));
}

}  // namespace
}  // namespace kestrel
