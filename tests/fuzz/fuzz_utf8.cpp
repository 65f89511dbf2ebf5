// The UTF-8 decoder of the caller's input against any bytes. Header: two bytes
// of split point. Whatever arrives, each character gives at most one byte, a
// byte below 128 (a control key, a letter) is never lost nor made up, no glyph
// becomes a byte below 128 but '?', the result is the same however the bytes
// were cut, and the door's own CP437 text read back as UTF-8 is that text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/link/utf8.h"

namespace {

std::string Decoded(std::string_view bytes, size_t split) {
  kestrel::Utf8Decoder d;
  std::string out;
  d.Feed(bytes.substr(0, split), out);
  d.Feed(bytes.substr(split), out);
  return out;
}

// The bytes below 128 other than the '?' that stands for what has no form.
std::string Plain(std::string_view s) {
  std::string out;
  for (char c : s)
    if (static_cast<uint8_t>(c) < 0x80 && c != '?') out.push_back(c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::fuzz::Input in(data, size);
  const size_t split_seed = in.Byte() | static_cast<size_t>(in.Byte()) << 8;
  const std::string_view bytes = in.Rest();
  const size_t split = split_seed % (bytes.size() + 1);

  const std::string whole = Decoded(bytes, bytes.size());
  FUZZ_CHECK(whole.size() <= bytes.size());
  FUZZ_CHECK(Plain(whole) == Plain(bytes));
  FUZZ_CHECK(Decoded(bytes, split) == whole);
  kestrel::Utf8Decoder bytewise;
  std::string one_by_one;
  for (size_t i = 0; i < bytes.size(); ++i) bytewise.Feed(bytes.substr(i, 1), one_by_one);
  FUZZ_CHECK(one_by_one == whole);

  const std::string there = kestrel::Cp437ToUtf8(bytes);
  FUZZ_CHECK(Decoded(there, split % (there.size() + 1)) == std::string(bytes));
  return 0;
}
