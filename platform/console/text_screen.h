#pragma once
// The 80 x 25 PC text screen kept as data: 2000 cells of a CP437 character and an
// attribute byte (foreground bits 0-3, background 4-6, blink 7), a cursor, its
// visibility, a scrolling region and a drawing colour. Pure data and functions:
// no terminal is touched here. State: the cells and the public fields below, and
// whether the last character filled column 80 (its line wraps with the next one).
#include <array>
#include <cstdint>
#include <string_view>

namespace kestrel {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  TextScreen();
  void Reset();  // blank in 7 on 0, cursor at 1,1 and visible, region 1-25

  // Rows and columns are 1-based; positions off the screen are ignored or clamped.
  Cell At(int row, int col) const;
  void Put(int row, int col, uint8_t ch, uint8_t attr);
  void Put(int row, int col, std::string_view text, uint8_t attr);  // clipped at column 80

  // Teletype output at the cursor in the drawing colour: CR, LF (scrolls the
  // region at its bottom row), BS, BEL (counted in beeps), FF (clears the region),
  // TAB (to the next multiple of 8); every other byte is shown as its glyph.
  // A character written in column 80 leaves the cursor there and the next one
  // starts a new line, so a full 80-column line does not add an empty one.
  void Teletype(uint8_t ch);
  void Teletype(std::string_view text);  // each byte as above
  void SetCursor(int row, int col);  // clamped to the screen
  void SetRegion(int top, int bottom);
  void ScrollRegionUp();
  void ClearRegion();                // the scrolling region, in the drawing colour
  void ClearAll();                   // the whole screen, in the drawing colour
  void ClearToEndOfLine();           // from the cursor, in the drawing colour
  void CopyTo(uint16_t* dst) const;  // 2000 cells: character low byte, attribute high

  int cursor_row = 1, cursor_col = 1;
  bool cursor_visible = true;
  int region_top = 1, region_bottom = 25;
  uint8_t attr = 0x07;               // the drawing colour
  int beeps = 0;
  uint64_t changes = 0;              // grows with every change; the renderer compares it

 private:
  void LineFeed();
  void Touch() { ++changes; }

  std::array<Cell, kRows * kCols> cells_;
  bool wrap_pending_ = false;        // the last write filled column 80
};

}  // namespace kestrel
