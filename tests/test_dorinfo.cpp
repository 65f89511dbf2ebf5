// DORINFOx.DEF: the node from the file's name, the port deciding a local call,
// and the two numbers written back with a leading blank.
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
  return {"THE BBS", "JANE", "SYSOP", "COM2", "9600 BAUD,N,8,1", "0", "JOHN", "SMITH",
          "SPRINGFIELD", "1", "100", "45", "L13"};
}

// Ties the shared drop-file fixture to this format's reader and writer. The file name is given in
// upper and lower case, so the plain tests also cover finding a file whose case differs.
class DorinfoTest : public testing::DropFileTest {
 protected:
  DorinfoTest() : DropFileTest({&ReadDorinfoDef, &WriteDorinfoDef, "DORINFO1.DEF", "dorinfo1.def"}) {}
  // The base set-up runs first and the clock is set after it, so the logon time is 13:45 in each
  // case of a loop that calls Fresh.
  void Fresh() override {
    DropFileTest::Fresh();
    clock.SetTime(13, 45, 10);
  }
};

TEST_F(DorinfoTest, ReadsEveryLineAndSetsTheDefaults) {
  Write(FullFile());
  ReadDorinfoDef();
  EXPECT_EQ(caller.drop_file_kind, 6);
  EXPECT_EQ(caller.bbs_name, "THE BBS");
  EXPECT_EQ(caller.sysop_first_name, "JANE");
  EXPECT_EQ(caller.sysop_last_name, "SYSOP");
  EXPECT_EQ(caller.com_port_text, "COM2");
  EXPECT_EQ(caller.com_port, 2);
  EXPECT_EQ(caller.local_mode, 0);
  EXPECT_EQ(caller.baud_line, "9600 BAUD,N,8,1");
  EXPECT_EQ(caller.connect_speed, "9600");
  EXPECT_EQ(caller.locked_speed, "9600");
  EXPECT_EQ(caller.record_locking_text, "0");
  EXPECT_EQ(caller.first_name, "JOHN");
  EXPECT_EQ(caller.last_name, "SMITH");
  EXPECT_EQ(caller.user_name, "JOHN SMITH");
  EXPECT_EQ(caller.city, "SPRINGFIELD");
  EXPECT_EQ(caller.graphics_text, "1");
  EXPECT_EQ(caller.ansi_mode, -1);
  EXPECT_EQ(caller.security_level, 100);
  EXPECT_EQ(caller.time_left_entry, 45);
  EXPECT_EQ(caller.dorinfo_line13, "L13");
  EXPECT_EQ(caller.node_number, 1);
  EXPECT_EQ(caller.local_display, -1);
  // The thirteen lines hold no logon time, call count or last call date. The time comes from the
  // clock, 13 * 60 + 45 = 825 minutes, and the other two are fixed defaults.
  EXPECT_EQ(caller.logon_time, "13:45");
  EXPECT_EQ(caller.logon_minute, 825);
  EXPECT_EQ(caller.times_on, 1);
  EXPECT_EQ(caller.last_call_date, "01-01-80");
}

TEST_F(DorinfoTest, WritesNumbersWithALeadingBlank) {
  Write(FullFile());
  ReadDorinfoDef();
  caller.minutes_left = 45;
  WriteDorinfoDef();
  std::vector<std::string> expected = FullFile();
  expected[10] = " 100";
  expected[11] = " 45";
  EXPECT_EQ(ReadFile("dorinfo1.def"), Join(expected, "\r\n"));

  // Writes again without a new read. A negative number has its minus sign where a positive one has
  // the blank, so -5 gets no blank in front, while zero does.
  caller.security_level = -5;
  caller.minutes_left = 0;
  WriteDorinfoDef();
  expected[10] = "-5";
  expected[11] = " 0";
  EXPECT_EQ(ReadFile("dorinfo1.def"), Join(expected, "\r\n"));
}

TEST_F(DorinfoTest, NodeComesFromTheNameOfTheFile) {
  struct Case {
    const char* path;
    const char* on_disk;
    int node;
  };
  // A digit from 1 to 9 in the name is the node; the letter A and the digit 0 both give node 1.
  // The paths also differ from the names on disk in case and in the kind of slash.
  const Case cases[] = {
      {"BBS\\DORINFO2.DEF", "bbs/dorinfo2.def", 2},
      {"BBS\\DORINFOA.DEF", "bbs/DORINFOa.def", 1},
      {"BBS\\DORINFO0.DEF", "bbs/dorinfo0.def", 1},
      {"BBS/NODE9/DORINFO9.DEF", "bbs/node9/Dorinfo9.Def", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Fresh();
    caller.drop_file_path = c.path;
    WriteFile(c.on_disk, Join(FullFile(), "\r\n"));
    ReadDorinfoDef();
    EXPECT_EQ(caller.node_number, c.node);
    caller.minutes_left = 45;
    WriteDorinfoDef();  // back into the file as the host named it
    // The blank before 45 matters: the input has a plain 45 on that line, so the search succeeds
    // only if this very file was rewritten.
    EXPECT_NE(ReadFile(c.on_disk).find("\r\n 45\r\n"), std::string::npos);
  }
}

// The port decides a local call; line 5 gives the speed only up to a blank.
TEST_F(DorinfoTest, PortAndSpeedLines) {
  struct Case {
    const char* port_line;
    const char* speed_line;
    int port;
    int local_mode;
    const char* speed;
    const char* written_port;
  };
  // COM16 is treated as port 0 and so as a local call. A COM port is written back from its number,
  // which drops the colon of COM0:, while a bare 3 stays bare.
  const Case cases[] = {
      {"COM2", "9600 BAUD,N,8,1", 2, 0, "9600", "COM2"},
      {"COM0", "9600 BAUD,N,8,1", 0, 1, "LOCAL", "COM0"},
      {"COM16", "2400 BAUD,N,8,1", 0, 1, "LOCAL", "COM0"},
      {"COM0:", "0 BAUD,N,8,1", 0, 1, "LOCAL", "COM0"},
      {"COM1", "LOCAL", 1, 0, "", "COM1"},  // no blank: no speed, and a remote port
      {"3", "2400 BAUD", 3, 0, "2400", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port_line) + " / " + c.speed_line);
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[3] = c.port_line;
    lines[4] = c.speed_line;
    Write(lines);
    ReadDorinfoDef();
    EXPECT_EQ(caller.com_port, c.port);
    EXPECT_EQ(caller.local_mode, c.local_mode);
    EXPECT_EQ(caller.connect_speed, c.speed);
    EXPECT_EQ(caller.locked_speed, c.speed);
    caller.minutes_left = 45;
    WriteDorinfoDef();
    lines[3] = c.written_port;
    lines[10] = " 100";
    lines[11] = " 45";
    EXPECT_EQ(ReadFile("dorinfo1.def"), Join(lines, "\r\n"));
  }
}

TEST_F(DorinfoTest, OnlyAZeroTurnsColourOff) {
  struct Case {
    const char* line10;
    int ansi_mode;
  };
  // The test is on the text and not on its value: 00 is also zero as a number, yet it leaves
  // colour on, as does an empty line.
  const Case cases[] = {{"", -1}, {"1", -1}, {"2", -1}, {"0", 0}, {"00", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line 10 '") + c.line10 + "'");
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[9] = c.line10;
    Write(lines);
    ReadDorinfoDef();
    EXPECT_EQ(caller.ansi_mode, c.ansi_mode);
    EXPECT_EQ(caller.graphics_text, c.line10);
  }
}

TEST_F(DorinfoTest, TwelveLineLfFileComesBackWithTwelveCrLfLines) {
  std::vector<std::string> lines = FullFile();
  lines.resize(12);
  Write(lines, "\n");
  ReadDorinfoDef();
  EXPECT_EQ(caller.dorinfo_line13, "");
  caller.minutes_left = 30;
  WriteDorinfoDef();
  lines[10] = " 100";
  lines[11] = " 30";
  EXPECT_EQ(ReadFile("dorinfo1.def"), Join(lines, "\r\n"));
}

// Line 13 is carried as text, so an "unlimited" count there comes back whole.
TEST_F(DorinfoTest, LfFileWithAnUnlimitedCountOnLine13) {
  std::vector<std::string> lines = FullFile();
  lines[12] = "4294967295";
  Write(lines, "\n");
  ReadDorinfoDef();
  caller.minutes_left = 45;
  WriteDorinfoDef();
  lines[10] = " 100";
  lines[11] = " 45";
  EXPECT_EQ(ReadFile("dorinfo1.def"), Join(lines, "\r\n"));
}

// A host's lines past the thirteenth come back as read, and an empty line 13
// before them is kept so they stay on their line numbers.
TEST_F(DorinfoTest, LinesPastTheTableComeBackAsRead) {
  std::vector<std::string> lines = FullFile();
  lines[12] = "";
  lines.push_back("  HOST LINE 14  ");
  lines.push_back("");
  lines.push_back("16");
  Write(lines, "\r\n");
  ReadDorinfoDef();
  caller.minutes_left = 45;
  WriteDorinfoDef();
  lines[10] = " 100";
  lines[11] = " 45";
  EXPECT_EQ(ReadFile("dorinfo1.def"), Join(lines, "\r\n"));
}

TEST_F(DorinfoTest, MissingFileIsError53AtLocation40) {
  // No file has been written in this test, so the reader finds nothing to open; the kind is set to
  // 6 all the same.
  RaisedError e = ReadExpectingError();
  EXPECT_EQ(e.number, 53);
  EXPECT_EQ(e.line, 40);
  EXPECT_EQ(caller.drop_file_kind, 6);
}

TEST_F(DorinfoTest, BadNumbersAndPortsAreRunTimeErrorsAtLocation40) {
  struct Case {
    int line;
    const char* text;
    int number;
  };
  // Line numbers count from 1. Port texts that can't be used raise error 5, and numbers too large
  // for their field raise error 6: 40000 minutes is above the signed 16-bit maximum of 32767.
  const Case cases[] = {
      {4, "CO", 5},
      {4, "", 5},
      {11, "4294967295", 6},  // the door computes with the security level
      {12, "40000", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " '" + c.text + "'");
    // Each case needs a fresh start, as the read before it stopped with an error partway through.
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[c.line - 1] = c.text;
    Write(lines);
    RaisedError e = ReadExpectingError();
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.line, 40);
  }
}

}  // namespace
}  // namespace kestrel
