// TRIBBS.SYS: 18 lines read as they stand, a speed of "0" for a local call, and
// the current values written back at exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "platform/system/errors.h"
#include "support/dropfile_test.h"

namespace kestrel {
namespace {

using testing::Join;
using testing::RaisedError;

std::vector<std::string> FullFile() {
  return {"42", "JOHN SMITH", "SECRET", "100", "Y", "Y", "60", "555-1234", "SPRINGFIELD",
          "01/02/60", "2", "1", "14400", "38400", "L15", "Y", "THE BBS", "JANE Q SYSOP"};
}

class TribbsTest : public testing::DropFileTest {
 protected:
  TribbsTest() : DropFileTest({&ReadTribbsSys, &WriteTribbsSys, "TRIBBS.SYS", "tribbs.sys"}) {}
  void Fresh() override {
    DropFileTest::Fresh();
    // TRIBBS.SYS carries no logon time, so the reader takes it from the clock. Fixing it at
    // 13:45:10 gives logon_time "13:45" and logon_minute 13 * 60 + 45 = 825.
    clock.SetTime(13, 45, 10);
  }
};

TEST_F(TribbsTest, ReadsEveryLineAndSetsTheDefaults) {
  fw.cfg_sysop_first_name = "FROM";
  fw.cfg_sysop_last_name = "CONFIG";
  Write(FullFile());
  ReadTribbsSys();
  EXPECT_EQ(caller.drop_file_kind, 10);
  EXPECT_EQ(caller.user_record, 42);
  EXPECT_EQ(caller.user_name, "JOHN SMITH");
  EXPECT_EQ(caller.first_name, "JOHN");
  EXPECT_EQ(caller.password, "SECRET");
  EXPECT_EQ(caller.security_level, 100);
  EXPECT_EQ(caller.expert_mode, "Y");
  // A yes is stored as -1 here, whereas the USERINFO.DAT reader stores 1 in error_correcting.
  EXPECT_EQ(caller.ansi_detected, -1);
  EXPECT_EQ(caller.ansi_mode, 0);  // the door turns colour on from ansi_detected later
  EXPECT_EQ(caller.time_left_entry, 60);
  EXPECT_EQ(caller.home_phone, "555-1234");
  EXPECT_EQ(caller.city, "SPRINGFIELD");
  EXPECT_EQ(caller.birth_date, "01/02/60");
  EXPECT_EQ(caller.node_number, 2);
  EXPECT_EQ(caller.com_port, 1);
  EXPECT_EQ(caller.connect_speed, "14400");
  EXPECT_EQ(caller.locked_speed, "38400");
  EXPECT_EQ(caller.error_correcting, -1);
  EXPECT_EQ(caller.bbs_name, "THE BBS");
  EXPECT_EQ(fw.cfg_sysop_name, "JANE Q SYSOP");
  // The name is split at its first blank, so a middle initial goes with the last name.
  EXPECT_EQ(fw.cfg_sysop_first_name, "JANE");
  EXPECT_EQ(fw.cfg_sysop_last_name, "Q SYSOP");
  EXPECT_EQ(caller.local_display, -1);
  EXPECT_EQ(caller.logon_time, "13:45");
  EXPECT_EQ(caller.logon_minute, 825);
  // No line of the file supplies these last two values; the reader fills them in itself.
  EXPECT_EQ(caller.times_on, 1);
  EXPECT_EQ(caller.last_call_date, "01-01-80");
}

TEST_F(TribbsTest, WritesTheMinutesLeftOnLine7AndTheRestAsRead) {
  Write(FullFile());
  std::vector<std::string> expected = FullFile();
  // 48 differs from the 60 that was read, so it can have come only from the minutes passed to
  // RoundTrip.
  expected[6] = "48";
  EXPECT_EQ(RoundTrip(48), Join(expected, "\r\n"));
}

TEST_F(TribbsTest, SpeedsOfZeroMakeALocalCall) {
  struct Case {
    const char* line13;
    const char* line14;
    const char* speed;
    const char* locked;
    const char* written13;
    const char* written14;
  };
  // Speed "0" becomes "LOCAL" in the record and "0" again in the file. A locked "0" takes the
  // speed's value, so "2400" / "0" is written as "2400" on both lines. " 0" is not equal to "0",
  // so it stays an ordinary speed and is then copied to the locked one.
  const Case cases[] = {
      {"0", "0", "LOCAL", "LOCAL", "0", "0"},
      {"2400", "0", "2400", "2400", "2400", "2400"},  // a locked 0 copies the speed
      {"0", "38400", "LOCAL", "38400", "0", "38400"},
      {"14400", "38400", "14400", "38400", "14400", "38400"},
      {" 0", "0", " 0", " 0", " 0", " 0"},            // lines are not trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.line13 + "' / '" + c.line14 + "'");
    // The rows share one fixture, so each starts from a fresh state and cannot pass on values left
    // by the row before.
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[12] = c.line13;
    lines[13] = c.line14;
    Write(lines);
    std::string written = RoundTrip(60);
    EXPECT_EQ(caller.connect_speed, c.speed);
    EXPECT_EQ(caller.locked_speed, c.locked);
    lines[12] = c.written13;
    lines[13] = c.written14;
    EXPECT_EQ(written, Join(lines, "\r\n"));
  }
}

TEST_F(TribbsTest, YesNoLines) {
  struct Case {
    int line;
    const char* text;
    int value;
    const char* written;
  };
  const Case cases[] = {
      {6, "Y", -1, "Y"}, {6, "y", 0, "N"}, {6, " Y ", -1, "Y"}, {6, "", 0, "N"},
      {16, "Y", -1, "Y"}, {16, "y", 0, "N"}, {16, "N", 0, "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " '" + c.text + "'");
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[c.line - 1] = c.text;
    Write(lines);
    std::string written = RoundTrip(60);
    EXPECT_EQ(c.line == 6 ? caller.ansi_detected : caller.error_correcting, c.value);
    lines[c.line - 1] = c.written;
    EXPECT_EQ(written, Join(lines, "\r\n"));
  }
}

// Text lines come back exactly as read, blanks included.
TEST_F(TribbsTest, UntrimmedNamesComeBackAsRead) {
  std::vector<std::string> lines = FullFile();
  lines[1] = "JOHN SMITH  ";
  lines[16] = "  THE BBS";
  lines[4] = " N ";
  Write(lines);
  std::string written = RoundTrip(60);
  EXPECT_EQ(caller.first_name, "JOHN");
  EXPECT_EQ(caller.expert_mode, "N");
  lines[4] = "N";  // the expert line alone is read trimmed
  EXPECT_EQ(written, Join(lines, "\r\n"));
}

TEST_F(TribbsTest, ShortLfFileWithAnUnlimitedRecordNumber) {
  std::vector<std::string> lines = FullFile();
  // The largest unsigned 32-bit value, which user_record must hold without wrapping to -1.
  lines[0] = "4294967295";
  lines.resize(13);
  Write(lines, "\n");
  std::string written = RoundTrip(60);
  EXPECT_EQ(caller.user_record, 4294967295LL);
  EXPECT_EQ(caller.locked_speed, "");
  EXPECT_EQ(fw.cfg_sysop_name, "");
  lines.insert(lines.end(), {"", "", "N", "", ""});
  EXPECT_EQ(written, Join(lines, "\r\n"));
}

TEST_F(TribbsTest, MissingFileIsError53AtLocation73) {
  RaisedError e = ReadExpectingError();
  EXPECT_EQ(e.number, 53);
  EXPECT_EQ(e.line, 73);
  // The kind is set even though the read fails.
  EXPECT_EQ(caller.drop_file_kind, 10);
}

TEST_F(TribbsTest, NumbersTheDoorComputesWithKeepTheirWidth) {
  struct Case {
    int line;
    const char* text;
  };
  const Case cases[] = {{4, "4294967295"}, {7, "32768"}, {11, "40000"}, {12, "-40000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " " + c.text);
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[c.line - 1] = c.text;
    Write(lines);
    RaisedError e = ReadExpectingError();
    EXPECT_EQ(e.number, 6);
    EXPECT_EQ(e.line, 73);
  }
}

}  // namespace
}  // namespace kestrel
