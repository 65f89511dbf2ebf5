#include "platform/console/renderer.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <poll.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/charset/cp437.h"

namespace kestrel::renderer {
namespace {

// The PC's colour order (black blue green cyan red magenta brown white) in curses'.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// How the terminal shows the 16 foregrounds: its own bright colours when it has
// 16, else the 8 colours with bold for the bright half, else no colour at all.
enum class Scheme { kMono, kEight, kSixteen };

constexpr int kEscDelayMs = 100;  // long enough for a remote sysop's keys, short for Esc

struct State {
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  Scheme scheme = Scheme::kMono;
  std::array<Cell, TextScreen::kRows * TextScreen::kCols> last{};
  bool valid = false;  // `last` is what the terminal shows
  int cursor_visible = -1;
  bool suspended = false;
};
State state;

// Pair 0 is the terminal's default, made white on black, so (7, 0) needs no pair
// of its own and the 8-colour scheme fits in the 64 pairs such terminals have.
short PairOf(int fg, int bg) {
  int fgs = state.scheme == Scheme::kSixteen ? 16 : 8;
  return static_cast<short>(bg * fgs + (fg ^ 7));
}

void DefinePairs() {
  if (!has_colors()) {
    state.scheme = Scheme::kMono;
    return;
  }
  start_color();
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  state.scheme = (COLORS >= 16 && COLOR_PAIRS >= 128) ? Scheme::kSixteen
                 : COLOR_PAIRS >= 64                  ? Scheme::kEight
                                                      : Scheme::kMono;
  if (state.scheme == Scheme::kMono) return;
  int fgs = state.scheme == Scheme::kSixteen ? 16 : 8;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < fgs; ++fg) {
      short pair = PairOf(fg, bg);
      if (pair == 0) continue;
      short colour = static_cast<short>(kPcToCurses[fg & 7] + (fg >= 8 ? 8 : 0));
      init_pair(pair, colour, kPcToCurses[bg]);
    }
  }
}

void Attributes(uint8_t attr, attr_t& a, short& pair) {
  int fg = attr & 15, bg = (attr >> 4) & 7;
  a = A_NORMAL;
  if (attr & 0x80) a |= A_BLINK;
  switch (state.scheme) {
    case Scheme::kSixteen:
      pair = PairOf(fg, bg);
      break;
    case Scheme::kEight:
      pair = PairOf(fg & 7, bg);
      if (fg >= 8) a |= A_BOLD;
      break;
    case Scheme::kMono:
      pair = 0;
      if (fg >= 8) a |= A_BOLD;
      if (bg != 0) a |= A_REVERSE;
      break;
  }
}

void DrawCell(int row, int col, Cell c) {
  wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(c.ch)), L'\0'};
  attr_t a = A_NORMAL;
  short pair = 0;
  Attributes(c.attr, a, pair);
  cchar_t cc;
  setcchar(&cc, text, a, pair, nullptr);
  // The bottom-right cell reports an error (the cursor cannot move on) but is drawn.
  mvwadd_wch(stdscr, row - 1, col - 1, &cc);
}

// Curses needs a UTF-8 character type to send the box and block glyphs.
void UseUtf8Characters() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
}

TermKey Read() {
  wint_t ch = 0;
  int r = wget_wch(stdscr, &ch);
  if (r == ERR) return TermKey{};
  if (r == KEY_CODE_YES && ch == KEY_RESIZE) {
    Invalidate();
    return TermKey{};
  }
  return TermKey{static_cast<int>(ch), r == KEY_CODE_YES};
}

}  // namespace

bool Start(FILE* out, FILE* in, const char* term) {
  if (state.screen != nullptr) return true;
  UseUtf8Characters();
  SCREEN* s = newterm(term, out, in);
  if (s == nullptr) return false;
  state = State{};
  state.screen = s;
  state.in = in;
  state.out = out;
  set_term(s);
  raw();  // the sysop's Ctrl-C is a key, never a kill that skips the write-back
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelayMs);
  leaveok(stdscr, FALSE);
  DefinePairs();
  return true;
}

void Stop() {
  if (state.screen == nullptr) return;
  if (!state.suspended) endwin();
  delscreen(state.screen);
  state = State{};
}

bool Active() { return state.screen != nullptr; }

int InputFd() { return state.in != nullptr ? fileno(state.in) : -1; }

bool HungUp() {
  if (state.screen == nullptr) return false;
  pollfd p{InputFd(), POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void Invalidate() {
  state.valid = false;
  state.cursor_visible = -1;
}

void Draw(const TextScreen& screen) {
  if (state.screen == nullptr || state.suspended) return;
  bool full = !state.valid;
  if (full) wclear(stdscr);  // the terminal may show anything: start from blank
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int col = 1; col <= TextScreen::kCols; ++col) {
      Cell c = screen.At(row, col);
      Cell& shown = state.last[(row - 1) * TextScreen::kCols + (col - 1)];
      if (!full && shown == c) continue;
      DrawCell(row, col, c);
      shown = c;
    }
  }
  state.valid = true;
  int visible = screen.cursor_visible ? 1 : 0;
  if (visible != state.cursor_visible) {
    curs_set(visible);
    state.cursor_visible = visible;
  }
  wmove(stdscr, screen.cursor_row - 1, screen.cursor_col - 1);
  wrefresh(stdscr);
}

void Beep() {
  if (state.screen != nullptr && !state.suspended) beep();
}

void Suspend() {
  if (state.screen == nullptr || state.suspended) return;
  endwin();
  state.suspended = true;
}

// Leaving curses brings back what the terminal showed before the door; a
// program handed the terminal starts on a clean one instead.
void ClearSuspended() {
  if (state.screen == nullptr || !state.suspended || state.out == nullptr) return;
  const char* clear = tigetstr("clear");
  bool usable = clear != nullptr && clear != reinterpret_cast<const char*>(-1);
  std::fputs(usable ? clear : "\x1b[H\x1b[2J", state.out);
  std::fflush(state.out);
}

void Resume() {
  if (state.screen == nullptr || !state.suspended) return;
  state.suspended = false;
  reset_prog_mode();
  clearok(stdscr, TRUE);
  Invalidate();
}

TermKey GetKey() {
  if (state.screen == nullptr || state.suspended) return TermKey{};
  return Read();
}

TermKey GetKeyWithin(int ms) {
  if (state.screen == nullptr || state.suspended) return TermKey{};
  wtimeout(stdscr, ms);
  TermKey k = Read();
  nodelay(stdscr, TRUE);
  return k;
}

}  // namespace kestrel::renderer
