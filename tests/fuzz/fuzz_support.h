#pragma once
// What the fuzz targets share. A broken invariant aborts, so libFuzzer and the
// replay driver both see it as a crash, with the condition on standard error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace kestrel::fuzz {

// Takes header bytes off the front of an input; an input that runs out reads zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string_view Rest() const {
    return pos_ < size_ ? std::string_view(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_)
                        : std::string_view();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A directory of this process's own (mode 0700) for the files every input
// needs, named `stem` and the process id, removed at exit. Made at the first
// call; later calls give the same one.
inline const std::filesystem::path& ScratchDir(const char* stem = "kestrel-fuzz-") {
  namespace fs = std::filesystem;
  static const fs::path* dir = [stem] {
    auto* d = new fs::path(fs::temp_directory_path() / (stem + std::to_string(getpid())));
    fs::create_directories(*d);
    fs::permissions(*d, fs::perms::owner_all, fs::perm_options::replace);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(ScratchDir(), ec);
    });
    return d;
  }();
  return *dir;
}

// A run-time error raised through the trap, thrown so the target can catch it
// as an accepted outcome of an input.
struct TrapHit {
  int number, line;
};
[[noreturn]] inline void ThrowTrapHit(int number, int line) { throw TrapHit{number, line}; }

// Two bits as the flag values callers pass: off, on, the -1 flag, and a stray value.
inline int SmallInt(unsigned bits) {
  constexpr int kValues[4] = {0, 1, -1, 2};
  return kValues[bits & 3];
}

}  // namespace kestrel::fuzz
