#pragma once
// Small routines on the local text screen and the clock. No state of their own
// beyond the font, which is constant.
#include <cstdint>
#include <string_view>

namespace kestrel {

// Large letters from the 8 x 8 font, local screen only.
void BigText(std::string_view text, std::string_view drawing_char, int row, int col, int attr);
// The 8 scan lines of a character (codes 0-127; others blank), leftmost dot in bit 7.
const uint8_t* FontGlyph(uint8_t ch);
// Blanks the local cell left of the cursor; gives its row and column.
void EraseLeft(int& row, int& col);
// Colour pair (fg 0-31, 16 added blinks; bg 0-7) to attribute byte and back.
int PackAttr(int fg, int bg);
void UnpackAttr(int attr, int& fg, int& bg);
// The 2000 cells of the local screen (page and fast are accepted as the PC took them).
void CopyScreen(uint16_t* dst, int page, int fast);
// Waits n seconds of 18 clock ticks each, without spinning.
void WaitSeconds(int n);

}  // namespace kestrel
