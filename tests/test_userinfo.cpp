// USERINFO.DAT: read over the DOOR.SYS beside it, the way start-up runs the two
// readers; only USERINFO.DAT is written back.
#include <gtest/gtest.h>

#include <cstdio>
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

// All 52 lines of a DOOR.SYS. Name, speed, alias and minutes differ from those in UserinfoDat(),
// so a check can tell which file a value came from.
std::vector<std::string> DoorSys() {
  return {"COM2:", "9600", "8", "3", "19200", "Y", "N", "N", "N", "JOHN DOE", "SPRINGFIELD",
          "555-1111", "555-2222", "PASS", "110", "20", "03/14/93", "3600", "60", "GR", "24", "N",
          "1,2", "1", "12/31/99", "7", "Z", "5", "6", "100", "1000", "01/01/60", "C:\\BBS",
          "C:\\BBS\\GEN", "SYSOP NAME", "ALIAS", "02:00", "N", "Y", "Y", "7", "0", "03/01/93",
          "21:00", "20:00", "10", "2", "300", "400", "COMMENT", "3", "4"};
}

// All 19 lines. Entries such as "L9" or "13" repeat their own line number, so a value stored in
// the wrong field shows up at once in a failure.
std::vector<std::string> UserinfoDat() {
  return {"JOHN SMITH", "2400", "L3", "Y", "Y", "21:05 03/14/93", "L7", "30", "L9", "4",
          "11", "L12", "13", "L14", "JS", "L16", "17", "18", "03/01/93"};
}

class UserinfoTest : public testing::DropFileTest {
 protected:
  UserinfoTest() : DropFileTest({&ReadUserinfoDat, &WriteUserinfoDat, "USERINFO.DAT", "userinfo.dat"}) {}
  // Hides the fixture's one-file Write, because these readers need both files. The same line
  // ending is used for the two.
  void Write(const std::vector<std::string>& door, const std::vector<std::string>& info,
             const std::string& eol = "\r\n") {
    WriteFile("door.sys", Join(door, eol));
    WriteFile("userinfo.dat", Join(info, eol));
  }
  // Start-up's order: DOOR.SYS beside the file first, then USERINFO.DAT over it.
  void ReadBoth() {
    caller.drop_file_path = "DOOR.SYS";
    ReadDoorSys();
    // The path has to change between the readers. It stays at USERINFO.DAT afterwards, which is
    // the state the tests call WriteUserinfoDat in.
    caller.drop_file_path = "USERINFO.DAT";
    ReadUserinfoDat();
  }
  // Hides the inherited version so that both readers run. The location in the error then tells
  // which of them raised it.
  RaisedError ReadExpectingError() {
    return testing::ErrorRaisedBy([this] { ReadBoth(); }, "the readers");
  }
};

TEST_F(UserinfoTest, OverlaysDoorSysWithItsOwnLines) {
  Write(DoorSys(), UserinfoDat());
  ReadBoth();
  EXPECT_EQ(caller.drop_file_kind, 8);
  EXPECT_EQ(caller.user_name, "JOHN SMITH");
  EXPECT_EQ(caller.connect_speed, "2400");
  EXPECT_EQ(caller.callinfo_line27, "L3");
  EXPECT_EQ(caller.ansi_ng_text, "Y");
  EXPECT_EQ(caller.error_correcting, 1);
  EXPECT_EQ(caller.logon_stamp, "21:05 03/14/93");
  EXPECT_EQ(caller.logon_time, "21:05");
  EXPECT_EQ(caller.logon_minute, 1265);
  EXPECT_EQ(caller.callinfo_line10, "L7");
  EXPECT_EQ(caller.time_left_entry, 30);
  EXPECT_EQ(caller.userinfo_line9, "L9");
  EXPECT_EQ(caller.last_conference, 4);
  EXPECT_EQ(caller.userinfo_line11, "11");
  EXPECT_EQ(caller.userinfo_line12, "L12");
  EXPECT_EQ(caller.userinfo_line13, "13");
  EXPECT_EQ(caller.callinfo_line36, "L14");
  EXPECT_EQ(caller.alias, "JS");
  EXPECT_EQ(caller.userinfo_line16, "L16");
  EXPECT_EQ(caller.userinfo_line17, "17");
  EXPECT_EQ(caller.userinfo_line18, "18");
  EXPECT_EQ(caller.last_scan_date, "03/01/93");
  // What USERINFO.DAT does not carry stays as DOOR.SYS gave it.
  EXPECT_EQ(caller.city, "SPRINGFIELD");
  EXPECT_EQ(caller.security_level, 110);
  EXPECT_EQ(caller.node_number, 3);
  EXPECT_EQ(caller.com_port, 2);
  EXPECT_EQ(caller.ansi_mode, -1);
  EXPECT_EQ(caller.times_on, 20);
}

TEST_F(UserinfoTest, WritesOnlyUserinfoBackWithTheMinutesLeft) {
  Write(DoorSys(), UserinfoDat());
  std::string door_before = ReadFile("door.sys");
  ReadBoth();
  caller.minutes_left = 20;
  WriteUserinfoDat();
  std::vector<std::string> expected = UserinfoDat();
  expected[7] = "20";
  EXPECT_EQ(ReadFile("userinfo.dat"), Join(expected, "\r\n"));
  EXPECT_EQ(ReadFile("door.sys"), door_before);
}

// USERINFO.DAT's speed replaces DOOR.SYS's, whatever its port said.
TEST_F(UserinfoTest, SpeedLineOverDoorSysPort) {
  struct Case {
    const char* port;
    const char* speed_line;
    int com_port;
    const char* speed;
  };
  // Port and speed are independent: COM0 keeps "2400", and "LOCAL" leaves COM1 as port 1. The
  // speed text is stored as written, so "Local" keeps its case.
  const Case cases[] = {
      {"COM0:", "2400", 0, "2400"},
      {"COM0:", "LOCAL", 0, "LOCAL"},
      {"COM0:", "Local", 0, "Local"},
      {"COM1:", "LOCAL", 1, "LOCAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " / " + c.speed_line);
    Fresh();
    std::vector<std::string> door = DoorSys();
    door[0] = c.port;
    std::vector<std::string> info = UserinfoDat();
    info[1] = c.speed_line;
    Write(door, info);
    ReadBoth();
    EXPECT_EQ(caller.com_port, c.com_port);
    EXPECT_EQ(caller.connect_speed, c.speed);
    caller.minutes_left = 30;
    WriteUserinfoDat();
    EXPECT_EQ(ReadFile("userinfo.dat"), Join(info, "\r\n"));
  }
}

TEST_F(UserinfoTest, ErrorCorrectionIsOnOnlyForAnUpperCaseY) {
  struct Case {
    const char* line5;
    int error_correcting;
    const char* written;
  };
  // Only the exact text "Y" gives 1. The writer rebuilds the line from the flag, so "y" and an
  // empty line are written as "N".
  const Case cases[] = {{"Y", 1, "Y"}, {"y", 0, "N"}, {"N", 0, "N"}, {"", 0, "N"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line 5 '") + c.line5 + "'");
    Fresh();
    std::vector<std::string> door = DoorSys();
    door[37] = std::string(1, 'Y');  // DOOR.SYS says error-correcting; USERINFO.DAT decides
    std::vector<std::string> info = UserinfoDat();
    info[4] = c.line5;
    Write(door, info);
    ReadBoth();
    EXPECT_EQ(caller.error_correcting, c.error_correcting);
    caller.minutes_left = 30;
    WriteUserinfoDat();
    info[4] = c.written;
    EXPECT_EQ(ReadFile("userinfo.dat"), Join(info, "\r\n"));
  }
}

TEST_F(UserinfoTest, LfFilesWithUnlimitedCountsComeBackWholeInCrLf) {
  std::vector<std::string> info = UserinfoDat();
  info[16] = "4294967295";
  info[17] = "4294967295";
  std::vector<std::string> door = DoorSys();
  door[30] = "4294967295";  // DOOR.SYS's daily limit, read though not written back
  Write(door, info, "\n");
  ReadBoth();
  EXPECT_EQ(caller.daily_kbyte_limit, 4294967295LL);
  caller.minutes_left = 30;
  WriteUserinfoDat();
  EXPECT_EQ(ReadFile("userinfo.dat"), Join(info, "\r\n"));
  // DOOR.SYS keeps its LF endings because it is not rewritten, while USERINFO.DAT changes to CRLF.
  EXPECT_EQ(ReadFile("door.sys"), Join(door, "\n"));
}

TEST_F(UserinfoTest, ShortFileReadsMissingLinesAsEmpty) {
  std::vector<std::string> info = UserinfoDat();
  info.resize(8);
  Write(DoorSys(), info);
  ReadBoth();
  EXPECT_EQ(caller.alias, "");
  EXPECT_EQ(caller.last_conference, 0);
  caller.minutes_left = 30;
  WriteUserinfoDat();
  info.insert(info.end(), {"", "0", "0", "", "0", "", "", "", "0", "0", ""});
  EXPECT_EQ(ReadFile("userinfo.dat"), Join(info, "\r\n"));
}

TEST_F(UserinfoTest, MissingFilesAreError53AtTheirReadersLocations) {
  WriteFile("door.sys", Join(DoorSys(), "\r\n"));
  RaisedError e = ReadExpectingError();
  EXPECT_EQ(e.number, 53);
  // Location 75 belongs to the USERINFO.DAT reader, so DOOR.SYS was read without error first.
  EXPECT_EQ(e.line, 75);
  EXPECT_EQ(caller.drop_file_kind, 8);

  Fresh();
  WriteFile("userinfo.dat", Join(UserinfoDat(), "\r\n"));
  // The first half of the test wrote this file, so it is deleted here to be sure it is absent.
  std::remove((dir + "/door.sys").c_str());
  e = ReadExpectingError();
  EXPECT_EQ(e.number, 53);
  EXPECT_EQ(e.line, 30);  // DOOR.SYS stops the call before USERINFO.DAT is looked at
}

TEST_F(UserinfoTest, MinutesBeyondSixteenBitsAreError6AtLocation75) {
  std::vector<std::string> info = UserinfoDat();
  // 40000 is above 32767, the signed 16-bit maximum. DOOR.SYS holds a valid 60, so the error comes
  // from the second reader.
  info[7] = "40000";
  Write(DoorSys(), info);
  RaisedError e = ReadExpectingError();
  EXPECT_EQ(e.number, 6);
  EXPECT_EQ(e.line, 75);
}

}  // namespace
}  // namespace kestrel
