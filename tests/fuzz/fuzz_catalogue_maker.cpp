// The catalogue maker's readers against any bytes. The first byte picks what
// the rest is: 0 a FILES.BBS, 1 a DESCRIPT.ION, 2 an archive that may hold a
// FILE_ID.DIZ (low two bits; 3 reads the bytes as a description itself).
// Whatever the bytes, every name found is a key the maker can look up (upper
// case, on one line, without blanks where the list cannot quote them), and every description folds into what the catalogue can
// hold: two lines of at most 79 columns, no control character, a second line
// that is "-" or does not start with one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "door/catalogue_maker.h"
#include "door/door.h"
#include "fuzz_support.h"

namespace {

using namespace kestrel;

bool HasControl(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

void CheckFolded(std::string_view text) {
  const auto [first, second] = tarnwick::FoldDescription(text);
  FUZZ_CHECK(first.size() <= 79 && second.size() <= 79);
  FUZZ_CHECK(!HasControl(first) && !HasControl(second));
  FUZZ_CHECK(!second.empty());
  FUZZ_CHECK(second == "-" || second[0] != '-');
  if (first.empty()) FUZZ_CHECK(second == "-");
  const std::string cp437 = tarnwick::TextAsCp437(text);
  FUZZ_CHECK(cp437.size() <= text.size());
  const std::string shown = tarnwick::ForTerminal(text, true);
  FUZZ_CHECK(!HasControl(shown));
  for (char c : tarnwick::ForTerminal(text, false)) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
}

// `blanks`: names may hold blanks (DESCRIPT.ION's quoted ones).
void CheckEntries(const std::map<std::string, std::string>& entries, bool blanks) {
  for (const auto& [key, text] : entries) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.find('\n') == std::string::npos);
    FUZZ_CHECK(blanks || key.find_first_of(" \t") == std::string::npos);
    for (char c : key) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
    CheckFolded(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t pick = in.Byte() & 3;
  const std::string bytes(in.Rest());
  switch (pick) {
    case 0:
      CheckEntries(tarnwick::ParseFilesBbs(bytes), false);
      break;
    case 1:
      CheckEntries(tarnwick::ParseDescriptIon(bytes), true);
      break;
    case 2: {
      const std::string path = (fuzz::ScratchDir("kestrel-fuzz-maker-") / "archive").string();
      std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                   static_cast<std::streamsize>(bytes.size()));
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      FUZZ_CHECK(fd >= 0);
      const std::string diz = tarnwick::DizOfArchive(fd);
      close(fd);
      FUZZ_CHECK(diz.size() <= 64 * 1024);
      CheckFolded(diz);
      break;
    }
    default:
      CheckFolded(bytes);
  }
  return 0;
}
