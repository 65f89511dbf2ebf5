// The colour-code writer: one text to the sysop's console and to the caller,
// in-line colour codes turned into ANSI colour for the caller that has it and
// stripped for the one that has not. Also the line ends and the screen clear.
#include <algorithm>
#include <charconv>
#include <string>

#include "dropfiles/caller_record.h"
#include "platform/console/console.h"
#include "platform/console/text_screen.h"
#include "platform/link/serial_kit.h"
#include "screen/display.h"

namespace kestrel {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kLineEnd = "\r\n";

// Foreground parts (after ESC) by colour 0-15; any other value is bright white.
constexpr std::string_view kForegroundParts[16] = {
    "[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;", "[0;35;", "[0;33;", "[0;37;",
    "[1;30;", "[1;34;", "[1;32;", "[1;36;", "[1;31;", "[1;35;", "[1;33;", "[1;37;"};
// Background parts by colour 0-7; any other value is black.
constexpr std::string_view kBackgroundParts[8] = {"40m", "44m", "42m", "46m",
                                                  "41m", "45m", "43m", "47m"};

// The seven code characters and the colour each names (its dark form is 8 less).
struct CodeChar {
  char ch;
  int colour;
};
constexpr CodeChar kCodeChars[] = {{'@', 11}, {'^', 12}, {'|', 13}, {'{', 14},
                                   {'}', 15}, {'~', 9},  {'`', 10}};

int CodeColour(char c) {
  for (const CodeChar& code : kCodeChars)
    if (code.ch == c) return code.colour;
  return 0;
}

bool IsCode(char c) { return CodeColour(c) != 0; }
bool IsPrefix(char c) { return c == '*' || c == '%'; }
bool IsDoublePrefix(char a, char b) { return (a == '%' && b == '*') || (a == '*' && b == '%'); }

std::string ApplyLetterCase(std::string_view text, int letter_case) {
  std::string t(text);
  if (letter_case == 1) {
    for (char& c : t)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } else if (letter_case == -1) {
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return t;
}

// ColourSequence appended in place, so the writer builds its output without temporaries.
void AppendColourSequence(std::string& to, int fg, int bg, bool blink) {
  std::string_view fg_part = "[1;37;", bg_part = kBackgroundParts[0];
  if (caller.ansi_mode != 0) {
    fg_part = (fg >= 0 && fg <= 15) ? kForegroundParts[fg] : kForegroundParts[15];
    bg_part = (bg >= 1 && bg <= 7) ? kBackgroundParts[bg] : kBackgroundParts[0];
  }
  // A dark colour blinks in place of its "normal" attribute; a bright one keeps
  // its bold and adds the blink in a second sequence. The colour asked for
  // decides, not the digit sent: callers' terminals expect one sequence for any
  // foreground of 7 or less, a negative or colourless one included.
  const int copies = blink && fg > 7 ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    to += kEsc;
    to += fg_part;
    to += bg_part;
  }
  // The blinking copy is the last one: ESC '[' then the digit made 5.
  if (blink) to[to.size() - 1 - fg_part.size() - bg_part.size() + 2] = '5';
}

void AppendNumber(std::string& to, int n) {
  if (n >= 0 && n < 100) {  // every row and column
    if (n >= 10) to += static_cast<char>('0' + n / 10);
    to += static_cast<char>('0' + n % 10);
    return;
  }
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  to.append(digits, r.ptr);
}

// ESC[row;colf: the caller's cursor to a place.
void AppendCursorPosition(std::string& to, int row, int col) {
  to += kEsc;
  to += '[';
  AppendNumber(to, row);
  to += ';';
  AppendNumber(to, col);
  to += 'f';
}

void EraseFirst(std::string& text, char c) {
  size_t at = text.find(c);
  if (at != std::string::npos) text.erase(at, 1);
}

// Turns every paired code character of `w` into colour sequences and drops the
// pair from the plain copy `p`. A span's inner text is scanned again, so spans
// nest; after any span the text is back in the call's own colour.
void ColourCodePass(std::string& w, std::string& p, int fg, int bg, int blink) {
  const std::string own = ColourSequence(fg, bg, blink != 0);
  size_t j = 0;
  while (j < w.size()) {
    const char c = w[j];
    const int colour = CodeColour(c);
    size_t k = colour ? w.find(c, j + 1) : std::string::npos;
    if (k == std::string::npos) {
      ++j;
      continue;
    }
    // W opens with a colour sequence, so j is always at least 2 here.
    size_t prefix = 0;
    bool dark = false, span_blink = false;
    if (j >= 2 && IsDoublePrefix(w[j - 2], w[j - 1])) {
      prefix = 2;
      dark = span_blink = true;
    } else if (j >= 1 && w[j - 1] == '*') {
      prefix = 1;
      dark = true;
    } else if (j >= 1 && w[j - 1] == '%') {
      prefix = 1;
      span_blink = true;
    }
    std::string rebuilt = w.substr(0, j - prefix);
    rebuilt += kReset;
    rebuilt += ColourSequence(dark ? colour - 8 : colour, bg, span_blink);
    const size_t inner = rebuilt.size();
    rebuilt.append(w, j + 1, k - j - 1);
    rebuilt += kReset;
    rebuilt += own;
    rebuilt.append(w, k + 1, std::string::npos);
    w = std::move(rebuilt);
    EraseFirst(p, c);
    EraseFirst(p, c);
    j = inner;
  }
}

}  // namespace

AnsiColourParts AnsiColour(int fg, int bg) {
  if (caller.ansi_mode == 0) return {std::string(1, kEsc) + "[1;37;", "40m"};
  AnsiColourParts parts;
  parts.fg = std::string(1, kEsc);
  parts.fg += (fg >= 0 && fg <= 15) ? kForegroundParts[fg] : kForegroundParts[15];
  parts.bg = (bg >= 1 && bg <= 7) ? kBackgroundParts[bg] : kBackgroundParts[0];
  return parts;
}

std::string ColourSequence(int fg, int bg, bool blink) {
  std::string s;
  AppendColourSequence(s, fg, bg, blink);
  return s;
}

std::string StripCodes(std::string_view text, int start) {
  std::string t(text);
  const int n = static_cast<int>(t.size());
  for (int p = std::max(start, 1); p <= n; ++p) {
    const size_t at = static_cast<size_t>(p - 1);
    if (at + 3 <= t.size() && IsDoublePrefix(t[at], t[at + 1]) && IsCode(t[at + 2]))
      t.erase(at, 3);
    if (at + 2 <= t.size() && IsPrefix(t[at]) && IsCode(t[at + 1])) t.erase(at, 2);
  }
  return t;
}

void DisplayText(std::string_view text, const DisplayOptions& opt) {
  if (opt.row != 0) out.cursor_row = opt.row;
  if (opt.col != 0) out.cursor_col = opt.col;

  // Most texts need no copy: only a case change or colour codes rewrite them.
  std::string cased;
  std::string_view t = text;
  if (opt.letter_case == 1 || opt.letter_case == -1) {
    cased = ApplyLetterCase(text, opt.letter_case);
    t = cased;
  }
  // w (the text with its colour sequences) and p (the plain copy), built only
  // when codes change them; otherwise w is the call's colour and then t.
  std::string w, p_codes;
  std::string_view p = t;
  bool w_built = false;
  if (opt.colour_codes != 0) {
    w = ColourSequence(opt.fg, opt.bg, opt.blink != 0);
    w += t;
    w_built = true;
    p_codes = t;
    const size_t star = t.find('*'), percent = t.find('%');
    if (star != std::string::npos || percent != std::string::npos) {
      const bool both = star != std::string::npos && percent != std::string::npos;
      p_codes = StripCodes(p_codes, both ? static_cast<int>(std::min(star, percent)) + 1 : 1);
    }
    if (out.literal_once == 0) ColourCodePass(w, p_codes, opt.fg, opt.bg, opt.blink);
    p = p_codes;
  }

  out.cursor_row = std::clamp(out.cursor_row, 1, 23);
  out.cursor_col = std::clamp(out.cursor_col, 1, 80);
  if (opt.centre == 1 && p.size() <= 80) {
    const int gap = 80 - static_cast<int>(p.size());
    out.cursor_col = gap > 1 ? gap / 2 : 1;
  }

  // One buffer for every call, kept for its capacity; a call made while it is
  // in use (from a handler run by the send) gets its own.
  static std::string shared_output;
  static bool shared_busy = false;
  std::string own_output;
  std::string& o = shared_busy ? own_output : shared_output;
  struct Hold {
    bool& busy;
    bool was;
    ~Hold() { busy = was; }
  } hold{shared_busy, shared_busy};
  shared_busy = true;

  o.clear();
  if (caller.ansi_detected == -1) {
    AppendCursorPosition(o, out.cursor_row, out.cursor_col);
    if (caller.ansi_mode != -1) {
      o += p;
    } else if (w_built) {
      o += w;
    } else {
      AppendColourSequence(o, opt.fg, opt.bg, opt.blink != 0);
      o += t;
    }
    o += kReset;
  } else {
    o += p;
  }

  if (caller.local_display == -1) {
    console::SetCursor(out.cursor_row, out.cursor_col);
    console::Write(o);
  }
  if (caller.local_mode == 0) {
    if (opt.bell != 0) o += '\a';
    SendToCaller(o);
  }

  out.cursor_col = static_cast<int>(
      std::min<size_t>(80, static_cast<size_t>(out.cursor_col) + p.size()));
  if (opt.new_line != 0) NewLines(1);
  console::SetColour(15, 0);
  out.literal_once = 0;
}

void NewLines(int count) {
  if (count < 1) return;
  for (int i = 0; i < count; ++i) {
    if (caller.local_mode == 0) SendToCaller(kLineEnd);
    if (caller.local_display == -1) console::Write(kLineEnd);
    if (++out.cursor_row > 23) {
      // The caller's screen is taller than our region: one more line end
      // scrolls it so the bottom row is free for the next positioned write.
      if (out.input_line != "\r" && caller.local_mode == 0) SendToCaller(kLineEnd);
      out.cursor_row = 23;
    }
  }
  out.cursor_col = 1;
}

void ClearScreen(int bg) {
  out.cursor_row = 1;
  out.cursor_col = 1;
  int b = bg;
  if (b > 31)
    b = 0;
  else if (b >= 8)
    b %= 8;

  const AnsiColourParts colour = AnsiColour(15, b);
  const std::string clear = colour.fg + colour.bg + "\x1b[2J";
  if (caller.local_mode == 0) SendToCaller(caller.ansi_detected == -1 ? clear : "\f");

  if (caller.local_display == -1) {
    console::SetCursor(1, 1);
    if (caller.ansi_detected == -1) {
      console::Write(clear + std::string(kLineEnd));
    } else {
      console::SetRegion(1, 23);
      console::ClearRegion();
    }
    ShowStatusLine();
  }
}

void RepaintCallerScreen() {
  if (caller.local_mode != 0 || caller.local_display != -1) return;
  const TextScreen& screen = console::Screen();
  const bool ansi = caller.ansi_detected == -1;
  // A blank cell at a row's end needs no byte: the clear left it so.
  auto blank = [ansi](Cell c) { return c.ch == ' ' && (!ansi || (c.attr & 0x70) == 0); };
  std::string o;
  if (ansi) {
    const AnsiColourParts colour = AnsiColour(15, 0);
    o += colour.fg + colour.bg + "\x1b[2J";
  } else {
    o += '\f';
  }
  int plain_rows = 0;  // rows a plain terminal is sent, up to the last that shows something
  for (int row = 1; row <= 23; ++row) {
    int last = TextScreen::kCols;
    while (last >= 1 && blank(screen.At(row, last))) --last;
    if (last == 0) continue;
    if (ansi) {
      AppendCursorPosition(o, row, 1);
    } else {
      for (; plain_rows < row - 1; ++plain_rows) o += kLineEnd;
    }
    int attr = -1;
    for (int col = 1; col <= last; ++col) {
      const Cell c = screen.At(row, col);
      if (ansi && c.attr != attr) {
        attr = c.attr;
        AppendColourSequence(o, attr & 0x0F, (attr >> 4) & 0x07, (attr & 0x80) != 0);
      }
      // A control code's glyph would act on the caller's terminal, not show.
      o += c.ch < 32 || c.ch == 127 ? ' ' : static_cast<char>(c.ch);
    }
    if (ansi) o += kReset;
  }
  if (ansi) {
    AppendCursorPosition(o, out.cursor_row, out.cursor_col);
  } else if (o.size() > 1) {
    o += kLineEnd;  // the last row shown ends, as the writer would end it
  }
  SendToCaller(o);
}

}  // namespace kestrel
