#include "framework/continue_prompt.h"

#include <string>

#include "dropfiles/caller_record.h"
#include "framework/input.h"
#include "platform/console.h"
#include "screen/clreol.h"
#include "screen/display.h"

namespace kestrel {

void PressEnter() {
  // The prompt must not overwrite the last line of text.
  if (out.cursor_row == 23) NewLines(1);
  bool ansi = caller.ansi_detected == -1;
  int saved_row = out.cursor_row;
  int saved_col = out.cursor_col;
  if (ansi) {
    CLREOL(23, 1, 0);
    DisplayText(" Press (%}ENTER}) to Continue ", 12, 0, 0, 0, 23, 1, 0, 1, 0, 1);
  } else {
    if (out.cursor_row < 23) NewLines(1);
    DisplayText(std::string(27, ' ') + " Press (ENTER) to Continue ", 15, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  input.no_newline_once = 1;
  ReadLine(80, 0, 0, 0, 0, "", 11, 0, 0, 0, 0);
  if (ansi) {
    CLREOL(23, 1, 0);
    out.cursor_row = saved_row;
    out.cursor_col = saved_col;
    console::SetCursor(saved_row, saved_col);
  }
}

}  // namespace kestrel
