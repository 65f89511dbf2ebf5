#include "framework/continue_prompt.h"

#include <string>

#include "dropfiles/caller_record.h"
#include "framework/input.h"
#include "platform/console/console.h"
#include "screen/clreol.h"
#include "screen/display.h"

namespace kestrel {

void PressEnter() {
  // The prompt must not overwrite the last line of text.
  if (out.cursor_row == 23) NewLines(1);
  bool ansi = caller.ansi_detected == -1;
  // Taken after the new line above, so the position restored later includes that move.
  int saved_row = out.cursor_row;
  int saved_col = out.cursor_col;
  if (ansi) {
    CLREOL(23, 1, 0);
    DisplayText(" Press (%}ENTER}) to Continue ",
                {.fg = 12, .row = 23, .col = 1, .centre = 1, .colour_codes = 1});
  } else {
    if (out.cursor_row < 23) NewLines(1);
    DisplayText(std::string(27, ' ') + " Press (ENTER) to Continue ", {.fg = 15});
  }
  // Makes ReadLine's Finish skip its closing new line once; Finish then clears the flag.
  input.no_newline_once = 1;
  ReadLine({.max_len = 80, .echo_fg = 0, .prompt_fg = 11, .echo = 0});
  if (ansi) {
    CLREOL(23, 1, 0);
    out.cursor_row = saved_row;
    out.cursor_col = saved_col;
    console::SetCursor(saved_row, saved_col);
  }
}

}  // namespace kestrel
