/*
 * Runs the drop-file helpers for numbers, times, ports, text and files against tables of inputs
 * and expected results. Helpers report failure through an error trap: ErrorOf installs ThrowTrap,
 * which throws a Raised out of the helper, and returns it as an optional that is empty on success.
 * The fixture supplies files, keys and a clock, while the caller record and the console are shared
 * state that tests reset between rows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/helpers.h"
#include "platform/console/console.h"
#include "platform/system/errors.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

struct Raised {
  int number;
  int line;
};

// Throwing leaves the helper at the point of the error, so nothing after it runs and an assignment
// from its result never happens.
void ThrowTrap(int number, int line) { throw Raised{number, line}; }

// The error an action raises, if any (the trap is fresh for every action).
template <class F>
std::optional<Raised> ErrorOf(F action) {
  ResetErrors();
  InstallErrorTrap(ThrowTrap);
  try {
    // Only a Raised is turned into a result; another exception passes through and fails the test.
    action();
  } catch (const Raised& r) {
    return r;
  }
  return std::nullopt;
}

class HelpersTest : public testing::KestrelTest {};

TEST_F(HelpersTest, NumbersRoundHalfToEvenWithinTheirWidth) {
  struct Case {
    const char* text;
    int64_t want;  // when no error
    int error;     // 0 for none
  };
  // The number is rounded first and checked against the range afterwards. 32767.5 rounds to 32768
  // and raises error 6, while -32768.5 goes to the even -32768 and fits. Text with no leading
  // number gives 0 without an error, and reading stops at the first character that doesn't belong,
  // so "12 34" is 12.
  const Case int16_cases[] = {
      {"2.5", 2, 0},       {"3.5", 4, 0},        {"-2.5", -2, 0},     {"-3.5", -4, 0},
      {"0.5", 0, 0},       {"1.5", 2, 0},        {"2.51", 3, 0},      {"2.4999", 2, 0},
      {"2.50000", 2, 0},   {".5", 0, 0},         {"  42abc", 42, 0},  {"+7", 7, 0},
      {"12 34", 12, 0},    {"abc", 0, 0},        {"", 0, 0},          {"-", 0, 0},
      {".", 0, 0},         {"32767", 32767, 0},  {"-32768", -32768, 0},
      {"32767.4", 32767, 0}, {"32767.5", 0, 6},  {"32768", 0, 6},     {"-32769", 0, 6},
      {"40000", 0, 6},     {"-32768.5", -32768, 0}, {"-32769.5", 0, 6},
  };
  for (const Case& c : int16_cases) {
    SCOPED_TRACE(std::string("ToInt16 \"") + c.text + "\"");
    int16_t got = 0;
    auto err = ErrorOf([&] { got = ToInt16(c.text); });
    if (c.error) {
      // An empty optional must not be dereferenced, so its state is asserted before the number is
      // read.
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->number, c.error);
    } else {
      ASSERT_FALSE(err.has_value());
      EXPECT_EQ(got, c.want);
    }
  }

  const Case int32_cases[] = {
      {"2147483647", 2147483647, 0}, {"-2147483648", -2147483648LL, 0},
      {"2147483648", 0, 6},          {"-2147483649", 0, 6},
      {"2147483646.5", 2147483646, 0}, {"40000", 40000, 0},
  };
  for (const Case& c : int32_cases) {
    SCOPED_TRACE(std::string("ToInt32 \"") + c.text + "\"");
    int32_t got = 0;
    auto err = ErrorOf([&] { got = ToInt32(c.text); });
    if (c.error) {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->number, c.error);
    } else {
      ASSERT_FALSE(err.has_value());
      EXPECT_EQ(got, c.want);
    }
  }

  // Whole numbers keep every digit, far past what a double holds exactly.
  const Case int64_cases[] = {
      {"4294967295", 4294967295LL, 0},
      {"9223372036854775807", INT64_MAX, 0},
      {"-9223372036854775808", INT64_MIN, 0},
      {"9007199254740993", 9007199254740993LL, 0},
      {"9223372036854775806.5", 9223372036854775806LL, 0},
      {"9223372036854775807.5", 0, 6},
      {"9223372036854775808", 0, 6},
      {"123456789012345678901234567890", 0, 6},
  };
  // 9007199254740993 is 2^53 + 1, which a double would turn into ...992. At the top of the range,
  // ...806.5 rounds to the even ...806, but ...807.5 rounds to ...808, one too many, and raises
  // error 6.
  for (const Case& c : int64_cases) {
    SCOPED_TRACE(std::string("ToInt64 \"") + c.text + "\"");
    int64_t got = 0;
    auto err = ErrorOf([&] { got = ToInt64(c.text); });
    if (c.error) {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->number, c.error);
    } else {
      ASSERT_FALSE(err.has_value());
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(HelpersTest, LeadingNumberKeepsTheFraction) {
  double v = 0;
  EXPECT_TRUE(LeadingNumber("  -12.25 minutes", v));
  EXPECT_DOUBLE_EQ(v, -12.25);
  EXPECT_TRUE(LeadingNumber("7.", v));
  EXPECT_DOUBLE_EQ(v, 7.0);
  EXPECT_FALSE(LeadingNumber("minutes 12", v));
  // Four hundred nines are beyond the largest double, yet the text still counts as a number and
  // gives a huge value.
  EXPECT_TRUE(LeadingNumber(std::string(400, '9'), v));
  EXPECT_GT(v, 1e300);
}

TEST_F(HelpersTest, MinuteOfDay) {
  // The hour counts 60 minutes each: 12 * 60 + 34 = 754. With seconds present, the last two digits
  // are the ones added: "13:45:10" gives 13 * 60 + 10 = 790. Empty text gives 0.
  const std::pair<const char*, int> cases[] = {
      {"12:34", 754}, {"9:05", 545}, {"", 0}, {"00:00", 0}, {"23:59", 1439}, {"13:45:10", 790},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MinuteOfDay(text), want);
  }
}

TEST_F(HelpersTest, PortFromText) {
  struct Case {
    const char* text;
    int port;
    bool local;
    int error;
  };
  // Ports 1 to 15 are remote. Zero, 16 or no number after COM gives port 0 and makes the call
  // local. Bare digits work too, but empty text and the short texts starting with C raise error 5.
  const Case cases[] = {
      {"COM2:", 2, false, 0}, {"COM1", 1, false, 0},  {"COM15", 15, false, 0},
      {"COM0:", 0, true, 0},  {"COM16", 0, true, 0},  {"COM", 0, true, 0},
      {"1", 1, false, 0},     {"12", 12, false, 0},   {"0", 0, true, 0},
      {"", 0, false, 5},      {"C", 0, false, 5},     {"C1", 0, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    ResetCallerRecord();
    // A known speed shows whether PortFromText left it alone or replaced it with LOCAL. The port
    // starts at -1 so that a returned 0 can be told from no result.
    caller.connect_speed = "14400";
    int16_t port = -1;
    auto err = ErrorOf([&] { port = PortFromText(c.text); });
    if (c.error) {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->number, c.error);
      continue;
    }
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(caller.local_mode, c.local ? 1 : 0);
    EXPECT_EQ(caller.connect_speed, c.local ? "LOCAL" : "14400");
  }
}

TEST_F(HelpersTest, TextHelpers) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-5), "-5");
  EXPECT_EQ(NumberText(4294967295LL), "4294967295");
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("    "), "");
  EXPECT_EQ(Trim("\ta\t"), "\ta\t");  // blanks only
  EXPECT_EQ(TrimLeft("  a b  "), "a b  ");
  // Only ASCII letters change; the two bytes of the UTF-8 letter come through as they were.
  EXPECT_EQ(UpperCase("gr Rip \xc3\xa9"), "GR RIP \xc3\xa9");
}

TEST_F(HelpersTest, FileExists) {
  WriteFile("door.sys", "x\r\n");
  // Linux paths run past the 79 characters a PC path held; all of the name counts.
  std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e') + "/door.sys";
  WriteFile(deep, "x");
  std::filesystem::create_directory("adir");
  // The result is -1 for a file and 0 otherwise, and a directory doesn't count as a file. Case is
  // ignored, so DOOR.SYS finds door.sys. The deep name has 60 + 1 + 60 + 1 + 8 = 130 characters;
  // if it were cut at 79, the name with the extra X would be found as well.
  const std::pair<std::string, int> cases[] = {
      {"door.sys", -1}, {"DOOR.SYS", -1}, {"", 0}, {"missing.sys", 0},
      {"adir", 0},      {"nodir/door.sys", 0},
      {deep, -1},       {deep + "X", 0},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FileExists(name), want);
  }
}

TEST_F(HelpersTest, CheckDropFileReturnsWhenTheFileIsThere) {
  WriteFile("DOOR.SYS", "COM1:\r\n");
  auto err = ErrorOf([] { CheckDropFile("DOOR.SYS", 30); });
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(console::Screen().beeps, 0);
}

TEST_F(HelpersTest, CheckDropFileReportsAMissingFile) {
  for (bool key : {false, true}) {
    SCOPED_TRACE(key ? "a local key ends the wait" : "the full wait");
    console::Reset();
    console::PutText(5, 5, "old", 7, 0);
    // The key is queued before the call, so it is already there when the wait begins.
    if (key) keys.Press("x");
    int64_t start = clock.MonotonicMs();
    // The 30 is the location to report: it comes back as the line of error 53, once the message
    // has been shown and the wait is over.
    auto err = ErrorOf([] { CheckDropFile("DOOR.SYS", 30); });
    int64_t waited = clock.MonotonicMs() - start;
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->number, 53);
    EXPECT_EQ(err->line, 30);
    std::string shown;
    // The message is 27 characters long and starts at column 20 of row 19. In the attribute the
    // background is the high half: 1 * 16 + 12 = 0x1C.
    for (int col = 20; col < 20 + 27; ++col) {
      Cell cell = console::ReadCell(19, col);
      shown += static_cast<char>(cell.ch);
      EXPECT_EQ(cell.attr, 0x1C) << "column " << col;  // 12 on 1
    }
    EXPECT_EQ(shown, "Error reading System File!!");
    EXPECT_EQ(console::ReadCell(5, 5).ch, ' ');  // the screen was cleared first
    EXPECT_EQ(console::Screen().beeps, 1);
    if (key) {
      EXPECT_LT(waited, 4000);
      // The key that ended the wait is consumed, so no later prompt receives it.
      EXPECT_TRUE(keys.keys.empty());
    } else {
      EXPECT_GE(waited, 4000);
      EXPECT_LT(waited, 4200);
    }
  }
}

TEST_F(HelpersTest, ReadDropLines) {
  WriteFile("drop.txt", "  one  \r\ntwo\n   \nfour");
  auto trimmed = ReadDropLines("DROP.TXT", 6, true);
  // Line n of the file is at index n and index 0 stays empty, so asking for 6 lines gives 7
  // entries. Lines past the end are empty, and a last line without a line end still counts.
  ASSERT_EQ(trimmed.size(), 7u);
  const char* want[] = {"", "one", "two", "", "four", "", ""};
  for (size_t i = 0; i < trimmed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(trimmed[i], want[i]);
  }
  auto raw = ReadDropLines("drop.txt", 2, false);
  ASSERT_EQ(raw.size(), 3u);
  // Without trimming the blanks stay, but the CR of the line end is still removed.
  EXPECT_EQ(raw[1], "  one  ");
  EXPECT_EQ(raw[2], "two");

  // A missing file raises error 53 instead of giving empty lines.
  auto err = ErrorOf([] { ReadDropLines("none.txt", 3, true); });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->number, 53);
}

}  // namespace
}  // namespace kestrel
