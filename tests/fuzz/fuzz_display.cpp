// The colour-code writer on a remote call, with any text and any small-int
// arguments. Header, eight bytes: foreground, background, row and column (each a
// signed byte, so off-range values come too), flags (blink, bell, new line,
// centre, letter case), flags (colour codes, literal_once, the last answer a bare
// Enter), and the output cursor before the call; the rest is the text.
//
// One input runs the same call three times, on a fresh program each: no ANSI,
// ANSI without colour, ANSI with colour. The first two give the caller exactly
// the plain copy, which is what the cursor arithmetic must follow; all three
// must leave the output cursor in the same place, on rows 1-23 and columns 1-80.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dropfiles/caller_record.h"
#include "fuzz_support.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "screen/display.h"
#include "support/fakes.h"

namespace kestrel {
namespace {


struct Call {
  std::string_view text;
  int fg, bg, blink, bell, row, col, new_line, centre, letter_case, codes;
  int literal_once;
  bool after_enter;  // the last answer was a bare Enter: no extra line end at the bottom
  int start_row, start_col;
};

struct Result {
  std::string sent;
  int row, col;
};

Result Run(const Call& c, int16_t ansi_detected, int16_t ansi_mode) {
  static testing::FakeClock clock;
  static testing::ScriptedKeys keys;
  testing::ResetEverything();
  UseClock(&clock);
  UseKeySource(&keys);
  auto scripted = std::make_unique<testing::ScriptedLink>();
  testing::ScriptedLink* link = scripted.get();
  UseLinkDriver(std::move(scripted));
  uint16_t status = 0;
  FUZZ_CHECK(KitOpen(1, 0, 0, status));

  caller.local_mode = 0;
  caller.local_display = -1;
  caller.ansi_detected = ansi_detected;
  caller.ansi_mode = ansi_mode;
  console::SetRegion(1, 23);  // as the status line leaves it
  out.cursor_row = c.start_row;
  out.cursor_col = c.start_col;
  out.literal_once = c.literal_once;
  out.input_line.assign(c.after_enter ? 1 : 0, '\r');

  DisplayText(c.text, {.fg = c.fg,
                       .bg = c.bg,
                       .blink = c.blink,
                       .bell = c.bell,
                       .row = c.row,
                       .col = c.col,
                       .new_line = c.new_line,
                       .centre = c.centre,
                       .letter_case = c.letter_case,
                       .colour_codes = c.codes});

  FUZZ_CHECK(out.cursor_row >= 1 && out.cursor_row <= 23);
  FUZZ_CHECK(out.cursor_col >= 1 && out.cursor_col <= 80);
  FUZZ_CHECK(out.literal_once == 0);
  FUZZ_CHECK(console::CursorRow() >= 1 && console::CursorRow() <= 25);
  FUZZ_CHECK(console::CursorCol() >= 1 && console::CursorCol() <= 80);
  return {link->sent, out.cursor_row, out.cursor_col};
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Call c{};
  c.fg = static_cast<int8_t>(in.Byte());
  c.bg = static_cast<int8_t>(in.Byte());
  c.row = static_cast<int8_t>(in.Byte());
  c.col = static_cast<int8_t>(in.Byte());
  const uint8_t f1 = in.Byte(), f2 = in.Byte();
  c.blink = fuzz::SmallInt(f1);
  c.bell = (f1 >> 2) & 1;
  c.new_line = (f1 >> 3) & 1;
  c.centre = fuzz::SmallInt(f1 >> 4);
  c.letter_case = fuzz::SmallInt(f1 >> 6);
  c.codes = fuzz::SmallInt(f2);
  c.literal_once = (f2 >> 2) & 1;
  c.after_enter = (f2 >> 3) & 1;
  c.start_row = 1 + in.Byte() % 23;
  c.start_col = 1 + in.Byte() % 80;
  c.text = in.Rest();

  // What the cursor arithmetic starts from: the arguments, then the clamp.
  const int row0 = std::clamp(c.row != 0 ? c.row : c.start_row, 1, 23);
  int col0 = std::clamp(c.col != 0 ? c.col : c.start_col, 1, 80);

  // Everything after the text itself: the bell, then the line end, with one more
  // when the bottom row is reached and the last answer was not a bare Enter.
  std::string tail = c.bell != 0 ? "\a" : "";
  if (c.new_line != 0) {
    tail += "\r\n";
    if (row0 == 23 && !c.after_enter) tail += "\r\n";
  }

  const Result plain = Run(c, 0, -1);
  FUZZ_CHECK(EndsWith(plain.sent, tail));
  const std::string p = plain.sent.substr(0, plain.sent.size() - tail.size());
  FUZZ_CHECK(p.size() <= c.text.size());
  if (c.codes == 0 && c.letter_case != 1 && c.letter_case != -1) FUZZ_CHECK(p == c.text);

  if (c.centre == 1 && p.size() <= 80) {
    const int gap = 80 - static_cast<int>(p.size());
    col0 = gap > 1 ? gap / 2 : 1;
  }
  if (c.new_line != 0) {
    FUZZ_CHECK(plain.row == std::min(23, row0 + 1));
    FUZZ_CHECK(plain.col == 1);
  } else {
    FUZZ_CHECK(plain.row == row0);
    FUZZ_CHECK(plain.col == std::min<int>(80, col0 + static_cast<int>(p.size())));
  }

  const std::string position =
      "\x1b[" + std::to_string(row0) + ";" + std::to_string(col0) + "f";
  const Result no_colour = Run(c, -1, 0);
  FUZZ_CHECK(no_colour.sent == position + p + "\x1b[0m" + tail);
  FUZZ_CHECK(no_colour.row == plain.row && no_colour.col == plain.col);

  const Result colour = Run(c, -1, -1);
  FUZZ_CHECK(colour.sent.substr(0, position.size()) == position);
  FUZZ_CHECK(EndsWith(colour.sent, "\x1b[0m" + tail));
  FUZZ_CHECK(colour.row == plain.row && colour.col == plain.col);
  return 0;
}
