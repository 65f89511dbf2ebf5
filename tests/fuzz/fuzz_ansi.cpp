// The ANSI interpreter against any bytes. Header: one byte of flags (bit 0: the
// region is rows 1-23, as while the status line is up), two bytes of split
// point; the rest is fed to the interpreter. Whatever arrives, the cursor stays
// on the screen, the region stays as set, no ESC byte is ever shown, and the
// screen comes out the same whether the bytes arrive in one call, in two cut at
// the split point, or one at a time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "platform/console/ansi.h"
#include "platform/console/text_screen.h"

namespace {

using kestrel::AnsiInterpreter;
using kestrel::TextScreen;

void CheckSane(const TextScreen& s, int top, int bottom) {
  FUZZ_CHECK(s.cursor_row >= 1 && s.cursor_row <= TextScreen::kRows);
  FUZZ_CHECK(s.cursor_col >= 1 && s.cursor_col <= TextScreen::kCols);
  FUZZ_CHECK(s.region_top == top && s.region_bottom == bottom);
}

void CheckSame(const TextScreen& a, const TextScreen& b) {
  FUZZ_CHECK(a.cursor_row == b.cursor_row && a.cursor_col == b.cursor_col);
  FUZZ_CHECK(a.attr == b.attr);
  FUZZ_CHECK(a.beeps == b.beeps);
  FUZZ_CHECK(a.cursor_visible == b.cursor_visible);
  for (int row = 1; row <= TextScreen::kRows; ++row)
    for (int col = 1; col <= TextScreen::kCols; ++col) FUZZ_CHECK(a.At(row, col) == b.At(row, col));
}

void Prepare(TextScreen& s, int top, int bottom) {
  s.Reset();
  s.SetRegion(top, bottom);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::fuzz::Input in(data, size);
  const int top = 1, bottom = (in.Byte() & 1) ? 23 : 25;
  const size_t split_seed = in.Byte() | static_cast<size_t>(in.Byte()) << 8;
  const std::string_view bytes = in.Rest();
  const size_t split = split_seed % (bytes.size() + 1);

  static TextScreen whole, halves, single;
  Prepare(whole, top, bottom);
  Prepare(halves, top, bottom);
  Prepare(single, top, bottom);

  AnsiInterpreter(whole).Feed(bytes);
  CheckSane(whole, top, bottom);

  AnsiInterpreter cut(halves);
  cut.Feed(bytes.substr(0, split));
  CheckSane(halves, top, bottom);
  cut.Feed(bytes.substr(split));
  CheckSane(halves, top, bottom);

  AnsiInterpreter bytewise(single);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytewise.Feed(bytes.substr(i, 1));
    CheckSane(single, top, bottom);
  }

  for (int row = 1; row <= TextScreen::kRows; ++row)
    for (int col = 1; col <= TextScreen::kCols; ++col) FUZZ_CHECK(whole.At(row, col).ch != 0x1B);
  CheckSame(whole, halves);
  CheckSame(whole, single);
  return 0;
}
