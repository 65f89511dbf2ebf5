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

// What one DisplayText call asks for, with the writer's neutral values, so a
// call names only what it sets: DisplayText(text, {.fg = 15, .new_line = 1}).
struct DisplayOptions {
  int fg = 7;            // 0-15 outside the colour spans; any other value shows bright white
  int bg = 0;            // 0-7 for the whole text; any other value shows black
  int blink = 0;         // non-zero: the text outside the spans blinks
  int bell = 0;          // non-zero: a bell to the caller after the text (none locally)
  int row = 0;           // non-zero: the output row first; 0 keeps it
  int col = 0;           // non-zero: the output column first; 0 keeps it
  int new_line = 0;      // non-zero: NewLines(1) after the text
  int centre = 0;        // exactly 1: centred on the 80-column line
  int letter_case = 0;   // 1 upper case, -1 lower case
  int colour_codes = 0;  // non-zero: the colour codes are interpreted
};

// Writes one text to the local console (display on) and the caller (remote call).
void DisplayText(std::string_view text, const DisplayOptions& opt = {});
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
// Paints the caller's screen again from the sysop's (rows 1-23, the cursor
// left where the writer's is), for a screen another program has written on.
// Nothing when the call is local or the sysop's screen is not kept up (display off).
void RepaintCallerScreen();

// Recomputes the time accounting; with the display on, redraws rows 24-25.
void ShowStatusLine();
// Rows 24-25: the key legend in place of the status line, or back.
void ToggleHelpLine();

void ResetOutputState();  // tests

}  // namespace kestrel
