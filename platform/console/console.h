#pragma once
// The local console: the sysop's screen. The screen is always kept as a
// TextScreen; when the door has a console terminal the renderer draws it there
// through ncurses, otherwise (headless) it is only kept, since boxes read cells
// back and chat and shell copy the screen. Only this service and the renderer
// touch the real terminal, so no byte from a caller or a file reaches it raw.
//
// State: the screen, the ANSI interpreter behind Write, the terminal opened by
// path (KESTREL_CONSOLE) and the beeps already rung. A terminal that hangs up
// leaves the console headless from the next Flush on.
#include <cstdint>
#include <string_view>

#include "platform/console/text_screen.h"

namespace kestrel::console {

// Opens the console: KESTREL_CONSOLE ("none" or a terminal path) when set; else the
// terminal on the door's standard streams, unless those streams are (or may be)
// the caller link (`streams_are_link`: a remote call, a link on the streams), in
// which case the console is headless. Registers Close with EndProcess. Opening
// twice keeps the first.
void Open(bool streams_are_link);
bool Named();                 // KESTREL_CONSOLE chooses, whatever the call
void Close();                 // ends curses and restores the terminal
bool HasTerminal();           // false when headless
// True when the console draws on the terminal `fd` is open on.
bool DrawsOn(int fd);
// Goes headless at once, leaving nothing on the terminal: it is not the sysop's.
void GiveUpTerminal();

TextScreen& Screen();         // the screen as data (tests and read-back)

void Write(std::string_view bytes);  // character output at the cursor, ANSI interpreted
void Teletype(std::string_view text);  // at the cursor in the drawing colour, no ANSI
void PutText(int row, int col, std::string_view text, int fg, int bg);  // direct write, cursor unmoved
void SetCursor(int row, int col);
int CursorRow();
int CursorCol();
void ShowCursor(bool visible);
void SetRegion(int top, int bottom);
void SetColour(int fg, int bg);      // the drawing colour (fg 16-31 blinks)
void ClearRegion();                  // the scrolling region in the drawing colour
void ClearAll();                     // the whole screen in the drawing colour
Cell ReadCell(int row, int col);
void CopyScreen(uint16_t* dst);      // 2000 cells
void Beep();

void Flush();                        // draws what changed on the terminal
void Suspend();                      // hands the terminal to another program
void ClearSuspended();               // and clears it for that program
void Resume();                       // takes it back and redraws everything

void Reset();                        // blank headless screen (tests)

// A room above that shows the headless screen elsewhere (a viewer) says so:
// `service` runs at every Flush (it never waits), `reset` with Reset.
void ShareHeadlessScreen(void (*service)(), void (*reset)());

}  // namespace kestrel::console
