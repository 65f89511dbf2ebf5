#pragma once
// Host files of a PCBoard call, built byte by byte from the record layouts: a
// PCBOARD.SYS, a PCBOARD.DAT of 119 lines naming the user file, a user file of
// four records, and USERS.SYS in its 258- and 285-byte forms. Bytes the door does
// not use carry a running pattern, so a writer that loses one shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "platform/console/console.h"
#include "platform/system/errors.h"
#include "support/fakes.h"

namespace kestrel::pcbtest {

struct Raised {
  int number, line;
};
[[noreturn]] inline void ThrowRaised(int number, int line) { throw Raised{number, line}; }

inline void Put(std::string& rec, size_t offset, std::string_view bytes) {
  rec.replace(offset, bytes.size(), bytes);
}
inline std::string I16(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string I32(int64_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
inline std::string Byte(int v) { return std::string(1, static_cast<char>(v)); }
inline std::string Padded(std::string_view text, size_t width, char pad = ' ') {
  std::string s(text);
  s.resize(width, pad);
  return s;
}
// Filler that differs from byte to byte and from record to record.
inline std::string Pattern(size_t n, int seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((seed + 7 * i) % 251 + 1);
  return s;
}

inline constexpr int kCallerRecord = 3;
inline constexpr int kUserRecords = 4;

inline std::string PcboardSys(std::string_view speed = "9600 ", char port = '1') {
  std::string r = Pattern(128, 11);
  Put(r, 0, "-1");  // display
  Put(r, 2, " 0");  // printer
  Put(r, 4, " 0");  // page bell
  Put(r, 6, "-1");  // caller alarm
  Put(r, 8, " ");   // sysop flag
  Put(r, 9, "-1");  // error-corrected
  Put(r, 11, "Y");
  Put(r, 12, "U");  // node chat
  Put(r, 13, "38400");
  Put(r, 18, Padded(speed, 5));
  Put(r, 23, I16(kCallerRecord));
  Put(r, 25, Padded("JOHN", 15));
  Put(r, 40, Padded("SECRET", 12));
  Put(r, 52, I16(754));
  Put(r, 54, I16(10));
  Put(r, 56, "12:34");
  Put(r, 61, I16(90));
  Put(r, 63, I16(60));
  Put(r, 65, "A");
  Put(r, 80, ".SPA");
  Put(r, 84, Padded("JOHN Q SMITH", 25));
  Put(r, 109, I16(45));
  Put(r, 111, Byte(2));
  Put(r, 125, std::string(1, port));
  return r;
}

inline std::string PcboardDat(const std::string& users_path, int lines = 119) {
  std::string out;
  for (int i = 1; i <= lines; ++i)
    out += (i == 29 ? users_path : "PCBOARD.DAT LINE " + std::to_string(i)) + "\r\n";
  return out;
}

inline std::string CallerUserRecord() {
  std::string r = Pattern(400, 3 * kCallerRecord);
  Put(r, 0, Padded("JOHN Q SMITH", 25));
  Put(r, 25, Padded("SPRINGFIELD, IL", 24));
  Put(r, 49, Padded("SECRET", 12));
  Put(r, 61, Padded("555-123-4567", 13));
  Put(r, 74, Padded("555-765-4321", 13));
  Put(r, 87, "930115");
  Put(r, 93, "12:00");
  Put(r, 98, "Y");
  Put(r, 99, "Z");
  Put(r, 101, "930110");
  Put(r, 107, Byte(20));
  Put(r, 108, I16(42));
  Put(r, 110, Byte(23));
  Put(r, 111, I16(7));
  Put(r, 113, I16(300));
  Put(r, 123, Padded("LIKES FILES", 30));
  Put(r, 183, I16(25));
  Put(r, 185, "931231");
  return r;
}

inline std::string UserFile() {
  std::string out;
  for (int n = 1; n <= kUserRecords; ++n)
    out += n == kCallerRecord ? CallerUserRecord() : Pattern(400, 3 * n);
  return out;
}

// A USERS.SYS holding the same account as the user file's record.
inline std::string UsersSys(int version, std::string_view marker = "1",
                            std::string_view alias = "JQS") {
  bool long_form = version >= 1500;
  std::string r = Pattern(long_form ? 285 : 258, 5);
  Put(r, 0, I16(version));
  Put(r, 39, Byte(0));
  Put(r, 40, Padded("JOHN Q SMITH", 26, '\0'));
  Put(r, 66, Padded("SPRINGFIELD, IL", 25, '\0'));
  Put(r, 91, Padded("SECRET", 13, '\0'));
  Put(r, 104, Padded("555-123-4567", 14, '\0'));
  Put(r, 118, Padded("555-765-4321", 14, '\0'));
  Put(r, 132, I16(33983));
  Put(r, 134, "12:00 ");
  Put(r, 140, Byte(1));
  Put(r, 141, "Z");
  Put(r, 145, I16(20));
  Put(r, 147, I16(42));
  Put(r, 149, Byte(23));
  Put(r, 150, I16(7));
  Put(r, 152, I16(300));
  Put(r, 154, I32(123456));
  Put(r, 158, Padded("LIKES FILES", 31, '\0'));
  Put(r, 220, I16(25));
  Put(r, 222, I16(34332));
  Put(r, 226, I16(3));
  Put(r, 228, I32(2000000));
  Put(r, 232, I32(1000000));
  Put(r, 236, Byte(0));
  Put(r, 250, I32(12));
  Put(r, 254, I32(4));
  if (long_form) {
    Put(r, 258, marker);
    Put(r, 259, Padded(alias, 26, '\0'));
  }
  return r;
}

// A filesystem of 64 KB at `at`, seen by this process and its children only (a
// mount namespace of its own), for a disk that fills. Needs root; mounted() says
// whether it could be made.
class SmallDisk {
 public:
  explicit SmallDisk(std::string at) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    if (geteuid() != 0 || !PrivateMounts()) return;
    mounted_ = mount("kestrel-disk", at_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Takes every free block, as another program on a busy host would.
  void Fill() {
    int fd = open((at_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }

 private:
  // This process's own mount table, once, so nothing mounted here is seen outside.
  static bool PrivateMounts() {
    static const bool done =
        unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
  }
  std::string at_;
  bool mounted_ = false;
};

// The host's directory: PCBOARD.SYS, PCBOARD.DAT and main/users, in lower case
// on disk, named in upper case as start-up hands the path on.
class PcboardFixture : public testing::KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    unsetenv("PCBDAT");
    InstallErrorTrap(&ThrowRaised);
    clock.SetTime(14, 5, 0);
  }
  void TearDown() override {
    unsetenv("PCBDAT");
    KestrelTest::TearDown();
  }

  // The drop-file path as start-up makes it: upper case.
  std::string DropPath(const std::string& name) { return UpperCase(dir + "/" + name); }
  // PCBOARD.DAT names the user file as the host spells it.
  std::string UsersPath() { return dir + "/MAIN/USERS"; }

  void WriteHostFiles(const std::string& pcboard_sys = PcboardSys()) {
    WriteFile("pcboard.sys", pcboard_sys);
    WriteFile("pcboard.dat", PcboardDat(UsersPath()));
    WriteFile("main/users", UserFile());
  }

  // As the status line leaves the record for a call that ends at once.
  void QuitAtOnce(int minutes_used = 12) {
    caller.minutes_used = static_cast<int16_t>(minutes_used);
    int left = caller.time_left_entry - caller.time_adjust;
    caller.minutes_left = static_cast<int16_t>(left < 1 ? 0 : left);
  }

  template <typename F>
  Raised Expect(F&& step) {
    try {
      step();
    } catch (const Raised& e) {
      return e;
    }
    ADD_FAILURE() << "no run-time error was raised";
    return {0, 0};
  }

  template <typename F>
  void ExpectQuietEnd(F&& step) {
    try {
      step();
      ADD_FAILURE() << "the program did not end";
    } catch (const testing::ProgramEnded& e) {
      EXPECT_EQ(e.code, 0);
    }
  }

  std::set<std::string> Entries(const std::string& sub = "") {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/" + sub))
      names.insert(e.path().filename().string());
    return names;
  }

  // The local screen as text, row after row.
  static std::string ScreenText() {
    std::string text;
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col)
        text += static_cast<char>(console::Screen().At(row, col).ch);
      text += '\n';
    }
    return text;
  }
};

}  // namespace kestrel::pcbtest
