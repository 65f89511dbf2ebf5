#include "platform/link/utf8.h"

#include <cstdint>

#include "platform/charset/cp437.h"

namespace kestrel {
namespace {

constexpr char kNoForm = '?';

void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // The CP437 glyphs all lie in the basic plane.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The smallest code point each sequence length may carry (shorter forms are
// overlong and refused, as they could smuggle control codes).
constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};

// Only the upper half: a glyph of the control range (a note, a smiley) taken as
// its byte would be a carriage return or a backspace to the input.
char ToCp437(char32_t cp) {
  int b = UnicodeToCp437(cp);
  return b >= 0x80 ? static_cast<char>(b) : kNoForm;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80)
      out.push_back(c);
    else
      Encode(Cp437ToUnicode(b), out);
  }
  return out;
}

void Utf8Decoder::Feed(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    if (need_ > 0) {
      if ((b & 0xC0) == 0x80) {
        cp_ = (cp_ << 6) | (b & 0x3F);
        if (--need_ == 0) {
          bool valid = cp_ >= kLeast[length_] && cp_ <= 0x10FFFF && (cp_ < 0xD800 || cp_ > 0xDFFF);
          out.push_back(valid ? ToCp437(cp_) : kNoForm);
        }
        continue;
      }
      // A sequence cut short: it counts as one unknown character, and this byte
      // starts afresh.
      need_ = 0;
      out.push_back(kNoForm);
    }
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp_ = b & 0x1F;
      need_ = length_ = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp_ = b & 0x0F;
      need_ = length_ = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp_ = b & 0x07;
      need_ = length_ = 4;
    } else {
      out.push_back(kNoForm);  // a stray continuation byte, or no UTF-8 at all
      continue;
    }
    --need_;
  }
}

}  // namespace kestrel
