// GTUSER.BBS: one line of words found by counting blanks; the security level
// is coded in the first character and the minutes left come from the logon time.
#include <gtest/gtest.h>

#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "platform/system/errors.h"
#include "support/dropfile_test.h"

namespace kestrel {
namespace {

using testing::RaisedError;

// Words: security, first, last, unused, speed, graphics, last call, two time
// limits, then whatever the host adds, ending in the logon time.
const std::string kLine = "A JOHN SMITH X 19200,2400 ANSI 03/14/93 60 45 21:05";

// Sets the clock to 21:15:30, ten minutes after the logon time in kLine, so the expected minutes
// left follow from fixed numbers.
class GtuserTest : public testing::DropFileTest {
 protected:
  GtuserTest() : DropFileTest({&ReadGtuserBbs, nullptr, "GTUSER.BBS", "gtuser.bbs"}) {}
  void Fresh() override {
    // The base class resets first, so the time set afterwards is the one the reader sees.
    DropFileTest::Fresh();
    clock.SetTime(21, 15, 30);
  }
  void Read(const std::string& line, const std::string& eol = "\r\n") {
    WriteFile("gtuser.bbs", line + eol);
    ReadGtuserBbs();
  }
  RaisedError ReadExpectingError(const std::string& bytes) {
    WriteFile("gtuser.bbs", bytes);
    // Qualified because the overload above hides the base class's version, which takes no
    // argument.
    return DropFileTest::ReadExpectingError();
  }
};

TEST_F(GtuserTest, ReadsTheWordsOfTheFirstLine) {
  // Blanks around the line must not count as word breaks, and the second line must not be read at
  // all.
  WriteFile("gtuser.bbs", "  " + kLine + "  \r\nZ OTHER LINE\r\n");
  ReadGtuserBbs();
  EXPECT_EQ(caller.drop_file_kind, 9);
  EXPECT_EQ(caller.security_level, 52);
  EXPECT_EQ(caller.first_name, "JOHN");
  EXPECT_EQ(caller.last_name, "SMITH");
  EXPECT_EQ(caller.user_name, "JOHN SMITH");
  EXPECT_EQ(caller.locked_speed, "19200");
  EXPECT_EQ(caller.connect_speed, "2400");
  EXPECT_EQ(caller.local_mode, 0);
  EXPECT_EQ(caller.ansi_mode, -1);
  EXPECT_EQ(caller.last_call_date, "03/14/93");
  EXPECT_EQ(caller.logon_time, "21:05");
  // 21 * 60 + 5 = 1265 minutes after midnight.
  EXPECT_EQ(caller.logon_minute, 1265);
  EXPECT_EQ(caller.time_left_entry, 35);  // the smaller limit, less 10 minutes since logon
  EXPECT_EQ(caller.local_display, -1);
}

TEST_F(GtuserTest, SecurityLevelFromTheFirstCharacter) {
  struct Case {
    char code;
    int level;
  };
  // The levels run down through digits, capitals and small letters: '0' to '9' give 62 to 53, 'A'
  // to 'Z' 52 to 27, 'a' to 'z' 26 to 1. A character outside these ranges gives 63.
  const Case cases[] = {{'0', 62}, {'9', 53}, {'A', 52}, {'Z', 27}, {'a', 26},
                        {'z', 1},  {'#', 63}, {'\xE9', 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("code '") + c.code + "'");
    Fresh();
    Read(c.code + kLine.substr(1));
    EXPECT_EQ(caller.security_level, c.level);
  }
}

TEST_F(GtuserTest, SpeedAndGraphicsWords) {
  struct Case {
    const char* speed_word;
    const char* graphics;
    const char* locked;
    const char* speed;
    int local_mode;
    int ansi;
  };
  // A comma splits locked speed from connect speed; without one the locked speed stays empty.
  // LOCAL as the connect speed sets local_mode, with or without a locked speed before it. The
  // graphics word is compared by case, so "ansi" does not turn ANSI on.
  const Case cases[] = {
      {"19200,2400", "ANSI", "19200", "2400", 0, -1},
      {"2400", "ANSI", "", "2400", 0, -1},
      {"LOCAL", "ANSI", "", "LOCAL", 1, -1},
      {"19200,LOCAL", "TTY", "19200", "LOCAL", 1, 0},
      {"38400,14400", "ansi", "38400", "14400", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.speed_word) + " " + c.graphics);
    Fresh();
    Read(std::string("A JOHN SMITH X ") + c.speed_word + " " + c.graphics +
         " 03/14/93 60 45 21:05");
    EXPECT_EQ(caller.locked_speed, c.locked);
    EXPECT_EQ(caller.connect_speed, c.speed);
    EXPECT_EQ(caller.local_mode, c.local_mode);
    EXPECT_EQ(caller.ansi_mode, c.ansi);
  }
}

TEST_F(GtuserTest, SemicolonLastNameIsABlank) {
  Read("A JOHN ; X 2400 ANSI 03/14/93 60 45 21:05");
  EXPECT_EQ(caller.last_name, " ");
  // The name is "JOHN", the joining blank and the one-blank last name, so it ends in two blanks.
  EXPECT_EQ(caller.user_name, "JOHN  ");
}

// A blank right after the graphics word belongs to the date word.
TEST_F(GtuserTest, DateWordMayStartWithABlank) {
  // Were the second blank after ANSI counted as a word break, the words behind it would shift by
  // one and the limits would be misread. The stored date loses the blank, and 45 - 10 still gives
  // 35.
  Read("A JOHN SMITH X 2400 ANSI  3/14/93 60 45 21:05");
  EXPECT_EQ(caller.last_call_date, "3/14/93");
  EXPECT_EQ(caller.time_left_entry, 35);
}

TEST_F(GtuserTest, MinutesLeftCountFromTheLogonTime) {
  struct Case {
    int hour, minute;
    const char* limits;
    const char* logon;
    int left;
  };
  // The smaller limit less the minutes since logon. From 23:50 to 0:10 the plain difference is 10
  // - 1430 = -1420, and adding a day's 1440 gives 20, so 45 - 20 = 25. The result is not held at
  // zero: 5 - 10 stays -5.
  const Case cases[] = {
      {21, 15, "60 45", "21:05", 35},
      {0, 10, "60 45", "23:50", 25},         // logged on before midnight
      {21, 5, "30 90", "21:05", 30},
      {21, 15, "4294967295 45", "21:05", 35},  // an "unlimited" limit gives way to the other
      {21, 15, "5 45", "21:05", -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limits) + " from " + c.logon);
    Fresh();
    clock.SetTime(c.hour, c.minute, 0);
    Read(std::string("A JOHN SMITH X 2400 ANSI 03/14/93 ") + c.limits + " " + c.logon);
    EXPECT_EQ(caller.time_left_entry, c.left);
  }
}

TEST_F(GtuserTest, LfLineEndAndExtraWordsBeforeTheLogonTime) {
  // The logon time is the last word of the line, wherever that falls, while the limits keep their
  // places counted from the front.
  Read("A JOHN SMITH X 2400 ANSI 03/14/93 4294967295 45 MORE WORDS 21:05", "\n");
  EXPECT_EQ(caller.time_left_entry, 35);
  EXPECT_EQ(caller.logon_time, "21:05");
  EXPECT_EQ(caller.first_name, "JOHN");
}

TEST_F(GtuserTest, NeverWrittenBack) {
  WriteFile("gtuser.bbs", kLine + "\r\n");
  ReadGtuserBbs();
  EXPECT_EQ(ReadFile("gtuser.bbs"), kLine + "\r\n");
}

TEST_F(GtuserTest, TooFewBlanksOrTooManyMinutesAreRunTimeErrorsAtLocation45) {
  struct Case {
    const char* name;
    std::string bytes;
    int number;
  };
  // The shortest line that reads, as in kLine, has nine blanks; one fewer gives error 5. The last
  // row has enough blanks, but neither limit can give way to the other, and that gives error 6.
  const Case cases[] = {
      {"eight blanks", "A JOHN SMITH X 2400 ANSI 03/14/93 60 21:05\r\n", 5},
      {"one word", "A\r\n", 5},
      {"empty file", "", 5},
      {"binary junk", std::string("\x01\x02\xff\x00\x7f", 5) + "\r\n", 5},
      {"a long line without blanks", std::string(100000, 'x') + "\r\n", 5},
      {"both limits unlimited", "A JOHN SMITH X 2400 ANSI 03/14/93 99999 99999 21:05\r\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    RaisedError e = ReadExpectingError(c.bytes);
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.line, 45);
  }
}

TEST_F(GtuserTest, MissingFileIsError53AtLocation45) {
  // Caught by hand because the fixture's ReadExpectingError writes the file before reading, and
  // here it must be missing.
  try {
    ReadGtuserBbs();
    ADD_FAILURE() << "the reader raised no error";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.number, 53);
    EXPECT_EQ(e.line, 45);
  }
  // The kind is already set when opening fails, so it outlasts the error.
  EXPECT_EQ(caller.drop_file_kind, 9);
}

}  // namespace
}  // namespace kestrel
