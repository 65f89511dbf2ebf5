// Small routines on the local text screen and the clock: large letters, the
// sysop's backspace erase, attribute conversions, the screen copy and the wait.
#include "screen/utilities.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "platform/system/clock.h"

namespace kestrel {

void BigText(std::string_view text, std::string_view drawing_char, int row, int col, int attr) {
  const std::string dot(1, drawing_char.empty() ? '\xdb' : drawing_char.front());
  int fg = 0, bg = 0;
  UnpackAttr(attr, fg, bg);
  int last_row = 0, last_col = 0;
  for (int s = 0; s < 8; ++s) {
    for (size_t i = 0; i < text.size(); ++i) {
      const uint8_t bits = FontGlyph(static_cast<uint8_t>(text[i]))[s];
      for (int b = 0; b < 8; ++b) {
        if (!(bits & (0x80 >> b))) continue;
        const int r = row + s, c = col + 8 * static_cast<int>(i) + b;
        if (r < 1 || r > 25 || c < 1 || c > 80) continue;
        console::PutText(r, c, dot, fg, bg);
        last_row = r;
        last_col = c;
      }
    }
  }
  if (last_row != 0) console::SetCursor(last_row, last_col);
}

void EraseLeft(int& row, int& col) {
  int r = console::CursorRow(), c = console::CursorCol();
  if (c > 1) {
    --c;
  } else if (r > 1) {
    --r;
    c = 80;
  }
  // The blank keeps the cell's own colour, as the PC's teletype output did.
  int fg = 0, bg = 0;
  UnpackAttr(console::ReadCell(r, c).attr, fg, bg);
  console::PutText(r, c, " ", fg, bg);
  if (c < 80)
    console::SetCursor(r, c + 1);
  else if (r < 25)
    console::SetCursor(r + 1, 1);
  row = r;
  col = c;
}

int PackAttr(int fg, int bg) { return (fg & 0x0F) | ((bg & 0x0F) << 4) | ((fg & 16) ? 0x80 : 0); }

void UnpackAttr(int attr, int& fg, int& bg) {
  fg = (attr & 0x0F) + ((attr & 0x80) ? 16 : 0);
  bg = (attr >> 4) & 0x07;
}

// One page of screen memory, copied at once: there is no retrace to wait for.
void CopyScreen(uint16_t* dst, int /*page*/, int /*fast*/) { console::CopyScreen(dst); }

void WaitSeconds(int n) {
  if (n <= 0) return;
  // One wait to the end (the sysop's screen and the caller's output are
  // written first). A hang-up during it ends it: the call is over and the host
  // wants its node back. One begun with the caller already gone lasts its
  // seconds, so the sysop still reads what the pause was for.
  const bool watched = LinkIsOpen() && !CarrierLost();
  PauseUntilTick(TickCount() + 18LL * n, watched ? kWakeOnHangup : 0u,
                 watched ? &CarrierLost : nullptr);
}

}  // namespace kestrel
