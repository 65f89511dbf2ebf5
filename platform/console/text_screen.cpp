/*
 * Keeps an in-memory grid of character cells and applies writes, cursor moves, scrolls and clears
 * to it. Both Teletype forms write at the cursor and advance it, sending control bytes through the
 * single-byte form, while Put writes at a given position and leaves the cursor alone. A wrap owed
 * after column 80 is held in wrap_pending_ across calls, so text split over several writes lands
 * as if sent in one. Changes to cells or cursor go through Touch, which is how a reader of the
 * counter learns of them.
 */
#include "platform/console/text_screen.h"

#include <algorithm>

namespace kestrel {
namespace {

constexpr int kTabWidth = 8;

bool OnScreen(int row, int col) {
  return row >= 1 && row <= TextScreen::kRows && col >= 1 && col <= TextScreen::kCols;
}

// Needs a position already on the screen: (1, 1) gives 0, (2, 1) gives 80 and (25, 80) gives 1999.
int Index(int row, int col) { return (row - 1) * TextScreen::kCols + (col - 1); }

// The bytes Teletype acts on rather than shows.
constexpr uint32_t kControls = 1u << '\r' | 1u << '\n' | 1u << '\b' | 1u << '\a' | 1u << '\f' | 1u << '\t';
// The range test must come first, since shifting a 32-bit value by 32 or more is undefined.
bool IsControl(uint8_t ch) { return ch < 32 && (kControls >> ch & 1u) != 0; }

}  // namespace

TextScreen::TextScreen() { Reset(); }

void TextScreen::Reset() {
  cells_.fill(Cell{' ', 0x07});
  cursor_row = 1;
  cursor_col = 1;
  cursor_visible = true;
  region_top = 1;
  region_bottom = kRows;
  attr = 0x07;
  beeps = 0;
  wrap_pending_ = false;
  // The change counter is advanced, not zeroed, so a reset also shows as a change.
  Touch();
}

Cell TextScreen::At(int row, int col) const {
  if (!OnScreen(row, col)) return Cell{' ', 0x07};
  return cells_[Index(row, col)];
}

void TextScreen::Put(int row, int col, uint8_t ch, uint8_t a) {
  if (!OnScreen(row, col)) return;
  Cell& c = cells_[Index(row, col)];
  if (c.ch == ch && c.attr == a) return;
  c = Cell{ch, a};
  Touch();
}

void TextScreen::Put(int row, int col, std::string_view text, uint8_t a) {
  if (row < 1 || row > kRows) return;
  Cell* const cells = &cells_[static_cast<size_t>(Index(row, 1))];
  bool changed = false;
  for (char ch : text) {
    if (col > kCols) break;
    // Characters left of the screen use up columns undrawn: "ABCD" at column -1 shows only C and
    // D, in columns 1 and 2.
    if (col >= 1) {
      const Cell c{static_cast<uint8_t>(ch), a};
      if (!(cells[col - 1] == c)) {
        cells[col - 1] = c;
        changed = true;
      }
    }
    ++col;
  }
  if (changed) Touch();
}

void TextScreen::SetCursor(int row, int col) {
  cursor_row = std::clamp(row, 1, kRows);
  cursor_col = std::clamp(col, 1, kCols);
  wrap_pending_ = false;
  Touch();
}

void TextScreen::SetRegion(int top, int bottom) {
  top = std::clamp(top, 1, kRows);
  bottom = std::clamp(bottom, 1, kRows);
  if (top > bottom) return;  // an empty region would leave LF nowhere to scroll
  region_top = top;
  region_bottom = bottom;
}

void TextScreen::ScrollRegionUp() {
  auto first = cells_.begin() + Index(region_top, 1);
  auto last = cells_.begin() + Index(region_bottom, 1) + kCols;
  // The forward copy is sound although the ranges overlap, because the destination starts first. A
  // one-row region copies nothing and is just blanked.
  std::copy(first + kCols, last, first);
  std::fill(last - kCols, last, Cell{' ', attr});
  Touch();
}

// The cursor's next row; the region scrolls when the cursor is on its bottom row.
// Below the region (the status rows) the cursor only moves down.
void TextScreen::LineFeed() {
  wrap_pending_ = false;
  if (cursor_row == region_bottom)
    ScrollRegionUp();
  else if (cursor_row < kRows)
    ++cursor_row;
  Touch();
}

void TextScreen::Teletype(uint8_t ch) {
  switch (ch) {
    case '\r':
      cursor_col = 1;
      wrap_pending_ = false;
      Touch();
      return;
    case '\n':
      LineFeed();
      return;
    case '\b':
      // The cursor still stands on column 80 here, so dropping the owed wrap is the whole step
      // back.
      if (wrap_pending_)
        wrap_pending_ = false;
      else if (cursor_col > 1)
        --cursor_col;
      Touch();
      return;
    case '\a':
      ++beeps;
      Touch();
      return;
    case '\f':
      ClearRegion();
      SetCursor(region_top, 1);
      return;
    case '\t': {
      // Columns 1-8 go to 9; from 73 on the stop would be 81, so it is held at 80.
      int next = std::min(kCols, (cursor_col - 1) / kTabWidth * kTabWidth + kTabWidth + 1);
      while (cursor_col < next && !wrap_pending_) Teletype(' ');
      return;
    }
    default:
      break;
  }
  if (wrap_pending_) {
    cursor_col = 1;
    LineFeed();
  }
  Put(cursor_row, cursor_col, ch, attr);
  if (cursor_col < kCols)
    ++cursor_col;
  else
    wrap_pending_ = true;
  Touch();
}

void TextScreen::Teletype(std::string_view text) {
  // Runs of glyphs are written a row at a time; the rest goes byte by byte.
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    if (IsControl(*p)) {
      Teletype(*p++);
      continue;
    }
    // Must precede taking the row pointer, as LineFeed can change cursor_row.
    if (wrap_pending_) {
      cursor_col = 1;
      LineFeed();
    }
    Cell* const row = &cells_[static_cast<size_t>(Index(cursor_row, 1))];
    int col = cursor_col;
    for (;;) {
      row[col - 1] = Cell{*p++, attr};
      if (col == kCols) {
        wrap_pending_ = true;
        break;
      }
      ++col;
      if (p == end || IsControl(*p)) break;
    }
    cursor_col = col;
    Touch();
  }
}

void TextScreen::ClearRegion() {
  std::fill(cells_.begin() + Index(region_top, 1), cells_.begin() + Index(region_bottom, 1) + kCols,
            Cell{' ', attr});
  Touch();
}

void TextScreen::ClearAll() {
  cells_.fill(Cell{' ', attr});
  Touch();
}

void TextScreen::ClearToEndOfLine() {
  auto row = cells_.begin() + Index(cursor_row, 1);
  std::fill(row + (cursor_col - 1), row + kCols, Cell{' ', attr});
  Touch();
}

void TextScreen::CopyTo(uint16_t* dst) const {
  // Character 0x41 with attribute 0x1F becomes 0x1F41.
  for (size_t i = 0; i < cells_.size(); ++i)
    dst[i] = static_cast<uint16_t>(cells_[i].ch | (cells_[i].attr << 8));
}

}  // namespace kestrel
