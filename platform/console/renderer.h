#pragma once
// The renderer: draws a TextScreen on a real terminal through ncurses (wide build).
// CP437 bytes become their Unicode glyphs, the 16 PC colours and blink become
// colour pairs and attributes, and only the cells that differ from the frame last
// drawn are sent. Used by the console, and by the keyboard for its key reads.
//
// State: the one curses screen (newterm on the chosen terminal, so nothing goes to
// a stream that may be the caller's), the colour scheme the terminal allows, and
// the frame last drawn.
#include <cstdio>

#include "platform/console/text_screen.h"

namespace kestrel::renderer {

// Starts curses on a terminal: `out` and `in` are its streams, `term` its type
// (nullptr: $TERM). False when the terminal cannot be driven.
bool Start(FILE* out, FILE* in, const char* term);
void Stop();                            // ends curses; the terminal is as it was
bool Active();
int InputFd();                          // the terminal's input descriptor, -1 none
bool HungUp();                          // the terminal has gone (its far side closed)

void Draw(const TextScreen& screen);    // sends what changed since the last Draw
void Invalidate();                      // the next Draw sends every cell
void Beep();

void Suspend();                         // endwin: the terminal is the shell's
void ClearSuspended();                  // while suspended: the real terminal cleared
void Resume();                          // back from the shell, full redraw next

// A key as curses reports it: a character (`function` false) or a KEY_ code.
struct TermKey {
  int code = -1;  // -1: nothing waiting
  bool function = false;
};
TermKey GetKey();                // never waits beyond curses' own escape delay
TermKey GetKeyWithin(int ms);    // waits at most ms (the rest of an escape sequence)

}  // namespace kestrel::renderer
