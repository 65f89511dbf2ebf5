// Boxes of CP437 line-drawing characters. Every piece goes through DisplayText
// with colour codes off, so the caller gets exactly the box the sysop sees.
#include <cstdint>
#include <string>

#include "platform/console/console.h"
#include "screen/boxit.h"
#include "screen/display.h"

namespace kestrel {
namespace {

struct BoxStyle {
  uint8_t top_left, top_right, bottom_left, bottom_right, side, line, before_title, after_title;
};

// Styles 1-4: single, double, double sides with single lines, single sides with
// double lines. Any other style is a ring of blanks.
constexpr BoxStyle kStyles[] = {
    {218, 191, 192, 217, 179, 196, 180, 195},
    {201, 187, 200, 188, 186, 205, 181, 198},
    {214, 183, 211, 189, 186, 196, 180, 195},
    {213, 184, 212, 190, 179, 205, 181, 198},
};
constexpr BoxStyle kBlankStyle = {32, 32, 32, 32, 32, 32, 32, 32};

const BoxStyle& StyleFor(int style) {
  return style >= 1 && style <= 4 ? kStyles[style - 1] : kBlankStyle;
}

std::string Run(uint8_t ch, int n) {
  return n > 0 ? std::string(static_cast<size_t>(n), static_cast<char>(ch)) : std::string();
}

// Row or column 0 continues where the last write ended.
void Write(std::string_view text, int fg, int bg, int row = 0, int col = 0) {
  DisplayText(text, {.fg = fg, .bg = bg, .row = row, .col = col});
}

// Redraws the cells of one row from first_col to last_col in the shadow colour,
// keeping their characters: the text under the shadow shows through, dimmed.
void ShadowRun(int row, int first_col, int last_col, int shadow_bg) {
  std::string text;
  int start = 0, fg = 8;
  for (int col = first_col; col <= last_col; ++col) {
    if (row < 1 || row > 25 || col < 1 || col > 80) continue;
    const Cell cell = console::ReadCell(row, col);
    if (start == 0) start = col;
    text += static_cast<char>(cell.ch);
    fg = (cell.attr & 0x0F) - 8;
    if (fg < 1) fg = 8;
  }
  if (!text.empty()) Write(text, fg, shadow_bg, row, start);
}

}  // namespace

void BOXIT(int top, int left, int bottom, int right, int style, int frame_fg, int frame_bg,
           int fill_fg, int fill_bg, int fill_char, int shadow_bg, std::string_view title,
           int title_fg, int title_bg) {
  const BoxStyle& s = StyleFor(style);
  const int w = right - left - 1;
  const bool has_title = !title.empty() && static_cast<int>(title.size()) <= w - 4;
  const bool filled = fill_fg != 0 || fill_bg != 0;
  const bool shadow = shadow_bg >= 0 && shadow_bg <= 7;

  if (has_title) {
    std::string t(1, ' ');
    t += title;
    t += ' ';
    const int leftover = w - static_cast<int>(t.size());
    const int each = leftover / 2 - 1;
    Write(std::string(1, static_cast<char>(s.top_left)) + Run(s.line, each) +
              static_cast<char>(s.before_title),
          frame_fg, frame_bg, top, left);
    Write(t, title_fg, title_bg);
    // The odd piece of an uneven leftover goes to the right.
    Write(std::string(1, static_cast<char>(s.after_title)) + Run(s.line, each + leftover % 2) +
              static_cast<char>(s.top_right),
          frame_fg, frame_bg);
  } else {
    Write(std::string(1, static_cast<char>(s.top_left)) + Run(s.line, w) +
              static_cast<char>(s.top_right),
          frame_fg, frame_bg, top, left);
  }

  const std::string side(1, static_cast<char>(s.side));
  const std::string fill = Run(static_cast<uint8_t>(fill_char), w);
  for (int row = top + 1; row <= bottom - 1; ++row) {
    Write(side, frame_fg, frame_bg, row, left);
    if (filled) Write(fill, fill_fg, fill_bg);
    Write(side, frame_fg, frame_bg, row, right);
    if (shadow) ShadowRun(row, right + 1, right + 2, shadow_bg);
  }

  Write(std::string(1, static_cast<char>(s.bottom_left)) + Run(s.line, w) +
            static_cast<char>(s.bottom_right),
        frame_fg, frame_bg, bottom, left);

  if (shadow) {
    ShadowRun(bottom, right + 1, right + 2, shadow_bg);
    ShadowRun(bottom + 1, left + 2, right + 2, shadow_bg);
  }
  if (filled) console::SetColour(fill_fg, fill_bg);
}

}  // namespace kestrel
