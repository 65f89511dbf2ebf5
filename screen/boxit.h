#pragma once
// Boxes of line-drawing characters on both screens, with title, fill and shadow.
// No state of its own: it writes through DisplayText and reads the local cells
// back for the shadow.
#include <string_view>

namespace kestrel {

// Draws the frame on rows top/bottom and columns left/right; style 1-4, fill 0 on 0
// leaves the inside alone, shadow_bg 0-7 adds a shadow, a title wider than the
// inside less four is dropped.
void BOXIT(int top, int left, int bottom, int right, int style, int frame_fg, int frame_bg,
           int fill_fg, int fill_bg, int fill_char, int shadow_bg, std::string_view title,
           int title_fg, int title_bg);

}  // namespace kestrel
