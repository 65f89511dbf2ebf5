#include "platform/console/ansi.h"

#include <algorithm>

namespace kestrel {
namespace {

constexpr char kEsc = 27;
// Longer than any sequence the door sends; a run past it is junk and is dropped,
// so a hostile text cannot make the interpreter hold memory without end.
constexpr size_t kMaxSequence = 64;
constexpr int kMaxParam = 9999;

// ANSI colour order (black red green yellow blue magenta cyan white) to PC order.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Held in place: a sequence is at most kMaxSequence bytes, so it has fewer
// fields than that, and parsing one allocates nothing.
struct Params {
  int values[kMaxSequence];  // an empty field is -1, meaning "the default"
  size_t count = 0;
  int Get(size_t i, int fallback) const { return i < count && values[i] >= 0 ? values[i] : fallback; }
  void Add(int v) {
    if (count < kMaxSequence) values[count++] = v;
  }
};

void ParseParams(std::string_view body, Params& p) {
  int current = -1;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      current = std::min(kMaxParam, (current < 0 ? 0 : current) * 10 + (c - '0'));
    } else if (c == ';') {
      p.Add(current);
      current = -1;
    }
  }
  p.Add(current);
}

struct Saved {
  int& row;
  int& col;
};

void CursorPosition(TextScreen& s, const Params& p, Saved&) {
  s.SetCursor(p.Get(0, 1), p.Get(1, 1));
}

void EraseDisplay(TextScreen& s, const Params& p, Saved&) {
  // Only the full clear is the console driver's; it leaves the status rows to the
  // status line when the region excludes them.
  if (p.Get(0, 0) != 2) return;
  s.ClearRegion();
  s.SetCursor(s.region_top, 1);
}

void EraseLine(TextScreen& s, const Params& p, Saved&) {
  if (p.Get(0, 0) == 0) s.ClearToEndOfLine();
}

void CursorUp(TextScreen& s, const Params& p, Saved&) {
  s.SetCursor(s.cursor_row - std::max(1, p.Get(0, 1)), s.cursor_col);
}
void CursorDown(TextScreen& s, const Params& p, Saved&) {
  s.SetCursor(s.cursor_row + std::max(1, p.Get(0, 1)), s.cursor_col);
}
void CursorRight(TextScreen& s, const Params& p, Saved&) {
  s.SetCursor(s.cursor_row, s.cursor_col + std::max(1, p.Get(0, 1)));
}
void CursorLeft(TextScreen& s, const Params& p, Saved&) {
  s.SetCursor(s.cursor_row, s.cursor_col - std::max(1, p.Get(0, 1)));
}
void SaveCursor(TextScreen& s, const Params&, Saved& saved) {
  saved.row = s.cursor_row;
  saved.col = s.cursor_col;
}
void RestoreCursor(TextScreen& s, const Params&, Saved& saved) { s.SetCursor(saved.row, saved.col); }

void SelectGraphics(TextScreen& s, const Params& p, Saved&) {
  uint8_t a = s.attr;
  for (size_t i = 0; i < p.count; ++i) {
    int v = p.Get(i, 0);
    if (v == 0)
      a = 0x07;
    else if (v == 1)
      a |= 0x08;
    else if (v == 5)
      a |= 0x80;
    else if (v >= 30 && v <= 37)
      a = static_cast<uint8_t>((a & 0xF8) | kAnsiToPc[v - 30]);
    else if (v >= 40 && v <= 47)
      a = static_cast<uint8_t>((a & 0x8F) | (kAnsiToPc[v - 40] << 4));
  }
  s.attr = a;
}

bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

void AnsiInterpreter::Reset() {
  attr_ = 0x07;
  pending_.clear();
  overlong_ = false;
  saved_row_ = 1;
  saved_col_ = 1;
}

void AnsiInterpreter::Dispatch(std::string_view body) {
  // body is ESC '[' parameters... final.
  char final = body.back();
  body = body.substr(2, body.size() - 3);
  bool is_private = !body.empty() && (body[0] < '0' || body[0] > ';');
  if (is_private) return;  // private modes (ESC[?25l and the like) are not the driver's
  Params params;
  ParseParams(body, params);
  Saved saved{saved_row_, saved_col_};
  switch (final) {
    case 'H':
    case 'f': CursorPosition(screen_, params, saved); break;
    case 'J': EraseDisplay(screen_, params, saved); break;
    case 'K': EraseLine(screen_, params, saved); break;
    case 'm': SelectGraphics(screen_, params, saved); break;
    case 'A': CursorUp(screen_, params, saved); break;
    case 'B': CursorDown(screen_, params, saved); break;
    case 'C': CursorRight(screen_, params, saved); break;
    case 'D': CursorLeft(screen_, params, saved); break;
    case 's': SaveCursor(screen_, params, saved); break;
    case 'u': RestoreCursor(screen_, params, saved); break;
    default: break;  // consumed, never shown
  }
}

void AnsiInterpreter::Feed(std::string_view bytes) {
  // The screen's routines draw in its drawing colour: lend them ours meanwhile.
  const uint8_t drawing = screen_.attr;
  screen_.attr = attr_;
  size_t i = 0;
  while (i < bytes.size()) {
    if (pending_.empty()) {
      // Text up to the next escape goes to the screen as one run.
      const size_t esc = bytes.find(kEsc, i);
      const size_t end = esc == std::string_view::npos ? bytes.size() : esc;
      if (end > i) screen_.Teletype(bytes.substr(i, end - i));
      if (end == bytes.size()) break;
      // A control sequence whole in this text is run from it in place.
      if (end + 1 < bytes.size() && bytes[end + 1] == '[') {
        size_t j = end + 2;
        while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x3F) ++j;
        if (j < bytes.size() && IsFinal(static_cast<unsigned char>(bytes[j])) &&
            j - end <= kMaxSequence) {
          Dispatch(bytes.substr(end, j + 1 - end));
          i = j + 1;
          continue;
        }
      }
      pending_.push_back(kEsc);
      i = end + 1;
      continue;
    }
    const char ch = bytes[i++];
    const unsigned char c = static_cast<unsigned char>(ch);
    if (ch == kEsc) {  // a new sequence abandons the unfinished one
      pending_.assign(1, ch);
      overlong_ = false;
      continue;
    }
    if (c < 0x20 || c >= 0x7F) {
      // Not part of any sequence: the sequence is dropped and the byte shown as usual.
      pending_.clear();
      overlong_ = false;
      screen_.Teletype(c);
      continue;
    }
    bool control_sequence = pending_.size() > 1 && pending_[1] == '[';
    if (pending_.size() == 1 && ch == '[') {
      pending_.push_back(ch);
    } else if (!control_sequence) {
      // ESC, any intermediates (0x20-0x2F), then one final byte: consumed whole.
      if (c <= 0x2F)
        pending_.push_back(ch);
      else
        pending_.clear();
      if (pending_.size() > kMaxSequence) pending_.resize(kMaxSequence);
    } else if (IsFinal(c)) {
      pending_.push_back(ch);
      if (!overlong_) Dispatch(pending_);
      pending_.clear();
      overlong_ = false;
    } else if (pending_.size() < kMaxSequence) {
      pending_.push_back(ch);
    } else {
      overlong_ = true;  // junk: swallowed up to its final byte, never run
    }
  }
  attr_ = screen_.attr;
  screen_.attr = drawing;
}

}  // namespace kestrel
