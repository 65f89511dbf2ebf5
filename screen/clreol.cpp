// Clearing from a position to the end of its row on both screens.
#include <string>

#include "dropfiles/caller_record.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "screen/clreol.h"
#include "screen/display.h"

namespace kestrel {

void CLREOL(int row, int col, int bg) {
  if (row < 1 || row > 23 || col < 1 || col > 80) return;
  const AnsiColourParts colour = AnsiColour(15, bg);
  const std::string clear = colour.fg + colour.bg + "\x1b[0K";

  // No line end after the clear: on row 23 it would scroll the sysop's screen
  // while the caller's stays put, and the cursor is placed again below anyway.
  if (caller.local_display == -1) {
    console::SetCursor(row, col);
    console::Write(clear);
  }
  if (caller.local_mode == 0) {
    DisplayText("", {.fg = 0, .row = row, .col = col});
    // A terminal without ANSI cannot clear a line; it would only print the bytes.
    if (caller.ansi_detected == -1) SendToCaller(clear);
  }
  DisplayText("", {.fg = 0, .row = out.cursor_row, .col = out.cursor_col});
  console::SetCursor(out.cursor_row, out.cursor_col);
}

}  // namespace kestrel
