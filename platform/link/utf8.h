#pragma once
// CP437 and UTF-8 on the caller link, for callers whose terminal speaks UTF-8.
// The door's text is CP437; bytes below 128 are the same in both, so control
// codes and ANSI sequences pass untouched. Uses the console's CP437 table.
#include <string>
#include <string_view>

namespace kestrel {

// CP437 text as UTF-8: every byte from 128 up becomes its glyph's encoding.
std::string Cp437ToUtf8(std::string_view text);

// A caller's UTF-8 turned into CP437 bytes as it arrives. A character split
// across reads is put together; one that has no CP437 form above 127, or a
// malformed sequence, becomes '?'.
class Utf8Decoder {
 public:
  void Feed(std::string_view in, std::string& out);  // appends to `out`

 private:
  char32_t cp_ = 0;
  int need_ = 0;   // continuation bytes still to come
  int length_ = 0; // of the sequence being read, for the overlong test
};

}  // namespace kestrel
