#pragma once
// Code page 437, the PC's character set, to Unicode and back. The screen keeps
// CP437 bytes; only the renderer (and the keyboard, for keys typed as Unicode)
// translate. Pure tables, no state.
#include <cstdint>

namespace kestrel {

// The glyph of a CP437 byte. The control range shows the PC's pictures (smileys,
// arrows, card suits); 0 and 255 show as blanks.
char32_t Cp437ToUnicode(uint8_t ch);

// The CP437 byte showing `cp`, or -1 when the code page has no such glyph.
int UnicodeToCp437(char32_t cp);

}  // namespace kestrel
