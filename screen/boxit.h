#pragma once
// Boxes of line-drawing characters on both screens, with title, fill and shadow.
#include <string_view>

namespace kestrel {

void BOXIT(int top, int left, int bottom, int right, int style, int frame_fg, int frame_bg,
           int fill_fg, int fill_bg, int fill_char, int shadow_bg, std::string_view title,
           int title_fg, int title_bg);

}  // namespace kestrel
