// CP437 and UTF-8 for callers whose terminal speaks UTF-8: every glyph out and
// back, and the caller's malformed or foreign characters.
#include <gtest/gtest.h>

#include <string>

#include "platform/link/utf8.h"

namespace kestrel {
namespace {

// Each call uses a new decoder, so an unfinished sequence cannot leak from one case into the next.
std::string Decode(std::string_view in) {
  Utf8Decoder d;
  std::string out;
  d.Feed(in, out);
  return out;
}

TEST(Utf8Test, TextOutAsUtf8WithAsciiAndControlsUntouched) {
  // The fields are std::string because the last row contains a NUL. Its explicit length of 7 keeps
  // that byte, where a plain literal would end before it.
  struct Case {
    const char* name;
    std::string cp437, utf8;
  } cases[] = {
      {"box corner, line, corner", "\xda\xc4\xbf", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90"},
      {"blocks", "\xb0\xdb", "\xe2\x96\x91\xe2\x96\x88"},
      {"accented letter", "caf\x82", "caf\xc3\xa9"},
      {"255 is a no-break blank", "\xff", "\xc2\xa0"},
      {"probe and colours untouched", "\x1b[6n\x1b[0;1;33;40m", "\x1b[6n\x1b[0;1;33;40m"},
      {"controls and DEL untouched", std::string("\r\n\b\a\f\x7f\0", 7), std::string("\r\n\b\a\f\x7f\0", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cp437ToUtf8(c.cp437), c.utf8);
  }
}

TEST(Utf8Test, EveryUpperHalfByteComesBackAsItself) {
  // The counter is an int because an unsigned char could never exceed 0xFF and the loop would not
  // end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    std::string one(1, static_cast<char>(b));
    std::string utf8 = Cp437ToUtf8(one);
    EXPECT_EQ(Decode(utf8), one);
    // Split across reads, one byte at a time.
    Utf8Decoder d;
    std::string out;
    // One decoder must keep the partial sequence between calls: 0xC4 arrives as e2, 94 and 80 in
    // three separate feeds.
    for (char c : utf8) d.Feed(std::string_view(&c, 1), out);
    EXPECT_EQ(out, one);
  }
}

TEST(Utf8Test, CallersCharactersWithoutACp437FormBecomeAQuestionMark) {
  // The number of question marks shows how bytes are grouped: c0 80 gives two, e0 80 af one. After
  // a cut-short c3 the "A" is still decoded. The note, inverse bullet and house glyphs have CP437
  // codes 0x0D, 0x08 and 0x7F, so mapping them back would turn them into control codes.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain ASCII", "2\r", "2\r"},
      {"euro sign", "\xe2\x82\xac", "?"},
      {"emoji", "\xf0\x9f\x98\x80", "?"},
      {"a glyph of the control range is no control", "\xe2\x99\xaa\xe2\x97\x98\xe2\x8c\x82", "???"},
      {"a lone Latin-1 byte", "caf\xe9 ok", "caf? ok"},
      {"a stray continuation byte", "\x80" "a", "?a"},
      {"a sequence cut short", "\xc3" "A", "?A"},
      {"overlong NUL", "\xc0\x80", "??"},
      {"overlong slash", "\xe0\x80\xaf", "?"},
      {"surrogate", "\xed\xa0\x80", "?"},
      {"beyond Unicode", "\xf4\x90\x80\x80", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.in), c.out);
  }
}

}  // namespace
}  // namespace kestrel
