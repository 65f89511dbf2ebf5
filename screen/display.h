#pragma once
// The colour-code writer, the screen clearing and the sysop status line.
// State owned here and shared by every screen operation: the output cursor
// (`cursor_row` 1-23, `cursor_col` 1-80), `literal_once`, the answer of the last
// input (`input_line`, read by NewLines) and `help_shown`.
#include <string>
#include <string_view>

namespace kestrel {

struct OutputState {
  int cursor_row = 1;
  int cursor_col = 1;
  int literal_once = 0;
  std::string input_line;
  int help_shown = 0;
};
extern OutputState out;

// Writes one text to the local console (display on) and the caller (remote call).
void DisplayText(std::string_view text, int fg, int bg, int blink, int bell, int row, int col,
                 int new_line, int centre, int letter_case, int colour_codes);
// Ends `count` lines on both sides.
void NewLines(int count);

struct AnsiColourParts {
  std::string fg;  // ESC + "[0;30;" ...
  std::string bg;  // "40m" ...
};
AnsiColourParts AnsiColour(int fg, int bg);
// The colour sequence S(fg, bg), in its blinking form when `blink` is set.
std::string ColourSequence(int fg, int bg, bool blink);
// The first step of the plain copy: prefixed code characters removed from `start` (1-based).
std::string StripCodes(std::string_view text, int start);

// Clears both screens to `bg` and puts the cursors at 1,1.
void ClearScreen(int bg);

// Recomputes the time accounting; with the display on, redraws rows 24-25.
void ShowStatusLine();
// Rows 24-25: the key legend in place of the status line, or back.
void ToggleHelpLine();

void ResetOutputState();  // tests

}  // namespace kestrel
