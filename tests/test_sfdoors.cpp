// SFDOORS.DAT: a speed of 0 for a local call, times in seconds after midnight,
// TRUE/FALSE lines, and a last line that is written only when it was there.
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

// All 33 lines, line n at index n - 1. Several lines hold their own number as a marker, such as L9
// and L17, so a line read into the wrong field shows at once.
std::vector<std::string> FullFile() {
  return {"42", "JOHN SMITH", "SECRET", "JOHN", "14400", "2", "60", "8", "L9", "FALSE", "100",
          "3", "4", "90", "33000", "5", "L17", "L18", "L19", "L20", "FALSE", "L22", "L23", "2",
          "25", "6", "1000", "250", "300", "400", "555-1234", "SPRINGFIELD", "L33"};
}

// The base class gets the reader, the writer and the file's names. Tests write a file from
// FullFile with some lines changed, then either check the caller record after ReadSfdoorsDat or
// compare the whole text that RoundTrip gives back.
class SfdoorsTest : public testing::DropFileTest {
 protected:
  SfdoorsTest() : DropFileTest({&ReadSfdoorsDat, &WriteSfdoorsDat, "SFDOORS.DAT", "sfdoors.dat"}) {}
  void Fresh() override {
    DropFileTest::Fresh();
    // The reader takes the logon minute and the call date from the clock, so both are fixed: 13 *
    // 60 + 45 = 825, and 12-22-26.
    clock.SetTime(13, 45, 10);
    clock.SetDate(2026, 12, 22);
  }
};

TEST_F(SfdoorsTest, ReadsEveryLineAndSetsTheDefaults) {
  Write(FullFile());
  ReadSfdoorsDat();
  EXPECT_EQ(caller.drop_file_kind, 7);
  EXPECT_EQ(caller.user_record, 42);
  EXPECT_EQ(caller.user_name, "JOHN SMITH");
  EXPECT_EQ(caller.password, "SECRET");
  EXPECT_EQ(caller.first_name, "JOHN");
  EXPECT_EQ(caller.connect_speed, "14400");
  EXPECT_EQ(caller.com_port, 2);
  EXPECT_EQ(caller.time_left_entry, 60);
  EXPECT_EQ(caller.sfdoors_line8, "8");
  EXPECT_EQ(caller.sfdoors_line9, "L9");
  EXPECT_EQ(caller.sfdoors_ansi_text, "FALSE");
  EXPECT_EQ(caller.ansi_mode, 0);
  EXPECT_EQ(caller.ansi_detected, 0);
  EXPECT_EQ(caller.security_level, 100);
  EXPECT_EQ(caller.uploads, 3);
  EXPECT_EQ(caller.downloads, 4);
  EXPECT_EQ(caller.time_allowed, 90);
  EXPECT_EQ(caller.logon_second, 33000);
  // 33000 seconds are 9 hours (32400) and 600 seconds, which make 10 minutes.
  EXPECT_EQ(caller.logon_time, "9:10");
  EXPECT_EQ(caller.logon_minute, 825);  // from the door's start, not the host's logon
  EXPECT_EQ(caller.sfdoors_line16, "5");
  EXPECT_EQ(caller.sfdoors_line17, "L17");
  EXPECT_EQ(caller.sfdoors_line20, "L20");
  EXPECT_EQ(caller.error_correcting, 0);
  EXPECT_EQ(caller.sfdoors_line22, "L22");
  EXPECT_EQ(caller.sfdoors_line23, "L23");
  EXPECT_EQ(caller.node_number, 2);
  EXPECT_EQ(caller.sfdoors_line25, "25");
  EXPECT_EQ(caller.today_files, 6);
  EXPECT_EQ(caller.daily_kbyte_limit, 1000);
  EXPECT_EQ(caller.today_kbytes, 250);
  EXPECT_EQ(caller.upload_kbytes, 300);
  EXPECT_EQ(caller.download_kbytes, 400);
  EXPECT_EQ(caller.home_phone, "555-1234");
  EXPECT_EQ(caller.city, "SPRINGFIELD");
  EXPECT_EQ(caller.dorinfo_line13, "L33");
  // No line of the file gives this or the two values after it; the reader fills them in itself.
  EXPECT_EQ(caller.local_display, -1);
  EXPECT_EQ(caller.times_on, 1);
  EXPECT_EQ(caller.last_call_date, "12-22-26");
}

TEST_F(SfdoorsTest, WritesEveryLineBackWithTheMinutesLeft) {
  Write(FullFile());
  std::vector<std::string> expected = FullFile();
  expected[6] = "48";
  EXPECT_EQ(RoundTrip(48), Join(expected, "\r\n"));
}

TEST_F(SfdoorsTest, LinesThatComeBackInTheirOwnForm) {
  struct Case {
    int line;
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {5, "0", "0"},         // a local call
      {5, "", "0"},
      {5, "14400", "14400"},
      {10, "true", "true"},  // held as read
      {21, "FALSE", "FALSE"},
      {21, "True", "TRUE"},
      {21, "yes", "FALSE"},
      {15, "32700", "32700"},
      {16, "5", "5"},
      {16, "5.5", "6"},      // a number: the fraction rounds to even
      {8, "x", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " '" + c.text + "'");
    // Each case needs a new start, or fields set by the one before could hide a line that was not
    // read.
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[c.line - 1] = c.text;
    Write(lines);
    std::string written = RoundTrip(60);
    lines[c.line - 1] = c.written;
    EXPECT_EQ(written, Join(lines, "\r\n"));
  }
}

TEST_F(SfdoorsTest, SpeedColourAndErrorCorrectionReadings) {
  struct Case {
    int line;
    const char* text;
    const char* speed;
    int ansi;
    int error_correcting;
  };
  // The speed stays text, so a number too long for an integer comes through whole; 0 and an empty
  // line become LOCAL. Only the full word TRUE, in either case, turns colour on, and T does not.
  // Colour is held as -1 for true but error correction as 1.
  const Case cases[] = {
      {5, "0", "LOCAL", 0, 0},
      {5, "", "LOCAL", 0, 0},
      {5, "99999999999999999999999", "99999999999999999999999", 0, 0},
      {10, "true", "14400", -1, 0},
      {10, "TRUE", "14400", -1, 0},
      {10, "T", "14400", 0, 0},
      {21, "True", "14400", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " '" + c.text + "'");
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[c.line - 1] = c.text;
    Write(lines);
    ReadSfdoorsDat();
    EXPECT_EQ(caller.connect_speed, c.speed);
    EXPECT_EQ(caller.ansi_mode, c.ansi);
    EXPECT_EQ(caller.ansi_detected, c.ansi);
    EXPECT_EQ(caller.error_correcting, c.error_correcting);
  }
}

TEST_F(SfdoorsTest, LogonSecondsBecomeHoursAndMinutesWithoutZeros) {
  struct Case {
    const char* seconds;
    const char* time;
  };
  // The parts are not padded: 32700 is 9 hours and 300 seconds, so "9:5". Left-over seconds are
  // dropped, as 86399 shows with 23:59, and an empty line counts as midnight.
  const Case cases[] = {{"33000", "9:10"}, {"32700", "9:5"}, {"0", "0:0"}, {"86399", "23:59"},
                        {"", "0:0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[14] = c.seconds;
    Write(lines);
    ReadSfdoorsDat();
    EXPECT_EQ(caller.logon_time, c.time);
  }
}

TEST_F(SfdoorsTest, FileWithoutLine33ComesBackWith32Lines) {
  std::vector<std::string> lines = FullFile();
  lines.resize(32);
  Write(lines);
  lines[6] = "20";
  EXPECT_EQ(RoundTrip(20), Join(lines, "\r\n"));
}

TEST_F(SfdoorsTest, LfFileWithUnlimitedCountsComesBackWholeInCrLf) {
  std::vector<std::string> lines = FullFile();
  // The largest unsigned 32-bit value, too big for a signed 32-bit field. These lines have to be
  // held wider or they would not come back whole.
  for (int line : {8, 16, 25, 27, 28}) lines[line - 1] = "4294967295";
  Write(lines, "\n");
  std::string written = RoundTrip(60);
  EXPECT_EQ(caller.daily_kbyte_limit, 4294967295LL);
  EXPECT_EQ(written, Join(lines, "\r\n"));
}

TEST_F(SfdoorsTest, MissingFileIsError53AtLocation120) {
  RaisedError e = ReadExpectingError();
  EXPECT_EQ(e.number, 53);
  EXPECT_EQ(e.line, 120);
  // The kind is set even though the read fails, so it is known before the file is opened.
  EXPECT_EQ(caller.drop_file_kind, 7);
}

TEST_F(SfdoorsTest, NumbersTheDoorComputesWithKeepTheirWidth) {
  struct Case {
    int line;
    const char* text;
  };
  const Case cases[] = {{6, "40000"}, {7, "32768"}, {11, "4294967295"}, {14, "-40000"},
                        {15, "4294967295"}, {24, "99999"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " " + c.text);
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[c.line - 1] = c.text;
    Write(lines);
    RaisedError e = ReadExpectingError();
    EXPECT_EQ(e.number, 6);
    // The same location as for a missing file, so only the error number tells the two apart.
    EXPECT_EQ(e.line, 120);
  }
}

}  // namespace
}  // namespace kestrel
