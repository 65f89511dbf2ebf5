// CALLINFO.BBS: the reader fills the record from the 36 lines, the writer puts
// every line back with the minutes brought up to date.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "platform/console/console.h"
#include "platform/system/errors.h"
#include "support/dropfile_test.h"

namespace kestrel {
namespace {

using testing::Join;
using testing::RaisedError;

// Writes a 36-line drop file, has ReadCallinfoBbs load it into the shared caller record, and
// checks the fields or the file that WriteCallinfoBbs puts back. The tests start from this list
// and change single lines, where index n holds line n + 1. Reading must come before writing,
// because the writer rebuilds the lines from the record. The minutes come from fields that a test
// sets in between.
std::vector<std::string> FullFile() {
  return {"JOHN Q SMITH", "3", "SPRINGFIELD, IL", "100", "60", "COLOR", "SECRET", "42", "5",
          "L10", "21:05 03/14/93", "1,2,3", "4", "1000", "250", "7", "555-1234",
          "03/14/93 21:10", "Y", "Z", "03/01/93", "12", "24", "L24", "8", "9", "L27", "L28",
          "COM2", "01/02/60", "19200", "L32", "CONNECT 9600/ARQ/MNP", "L34", "3", "L36"};
}

// Start-up upper-cases the path; the host wrote the name in lower case.
class CallinfoTest : public testing::DropFileTest {
 protected:
  // The tests read the result back under the lower-case name, so the writer has to update the
  // host's own file.
  CallinfoTest() : DropFileTest({&ReadCallinfoBbs, &WriteCallinfoBbs, "CALLINFO.BBS", "callinfo.bbs"}) {}
};

TEST_F(CallinfoTest, ReadsEveryLineIntoItsField) {
  Write(FullFile());
  ReadCallinfoBbs();
  EXPECT_EQ(caller.drop_file_kind, 4);
  EXPECT_EQ(caller.user_name, "JOHN Q SMITH");
  EXPECT_EQ(caller.connect_speed, "9600");
  EXPECT_EQ(caller.local_mode, 0);
  EXPECT_EQ(caller.city, "SPRINGFIELD, IL");
  EXPECT_EQ(caller.security_level, 100);
  EXPECT_EQ(caller.time_left_entry, 60);
  EXPECT_EQ(caller.graphics_text, "COLOR");
  EXPECT_EQ(caller.ansi_mode, -1);
  EXPECT_EQ(caller.password, "SECRET");
  EXPECT_EQ(caller.user_record, 42);
  EXPECT_EQ(caller.minutes_used, 5);
  EXPECT_EQ(caller.callinfo_line10, "L10");
  EXPECT_EQ(caller.logon_stamp, "21:05 03/14/93");
  EXPECT_EQ(caller.logon_time, "21:05");
  // Minutes since midnight: 21 * 60 + 5 = 1265.
  EXPECT_EQ(caller.logon_minute, 1265);
  EXPECT_EQ(caller.conferences, "1,2,3");
  EXPECT_EQ(caller.today_files, 4);
  EXPECT_EQ(caller.daily_kbyte_limit, 1000);
  EXPECT_EQ(caller.today_kbytes, 250);
  EXPECT_EQ(caller.callinfo_line16, "7");
  EXPECT_EQ(caller.home_phone, "555-1234");
  EXPECT_EQ(caller.last_call_stamp, "03/14/93 21:10");
  EXPECT_EQ(caller.last_call_date, "03-14-93");
  EXPECT_EQ(caller.expert_mode, "Y");
  EXPECT_EQ(caller.default_protocol, "Z");
  EXPECT_EQ(caller.last_scan_date, "03/01/93");
  EXPECT_EQ(caller.times_on, 12);
  EXPECT_EQ(caller.page_length, 24);
  EXPECT_EQ(caller.callinfo_line24, "L24");
  EXPECT_EQ(caller.uploads, 8);
  EXPECT_EQ(caller.downloads, 9);
  EXPECT_EQ(caller.callinfo_line27, "L27");
  EXPECT_EQ(caller.callinfo_line28, "L28");
  EXPECT_EQ(caller.com_port_text, "COM2");
  EXPECT_EQ(caller.com_port, 2);
  EXPECT_EQ(caller.birth_date, "01/02/60");
  EXPECT_EQ(caller.locked_speed, "19200");
  EXPECT_EQ(caller.callinfo_line32, "L32");
  EXPECT_EQ(caller.connect_string, "CONNECT 9600/ARQ/MNP");
  EXPECT_EQ(caller.error_correcting, -1);
  EXPECT_EQ(caller.callinfo_line34, "L34");
  EXPECT_EQ(caller.node_number, 3);
  EXPECT_EQ(caller.callinfo_line36, "L36");
  EXPECT_EQ(caller.local_display, -1);
}

TEST_F(CallinfoTest, WritesEveryLineBackWithTheCurrentMinutes) {
  Write(FullFile());
  ReadCallinfoBbs();
  caller.minutes_left = 48;
  caller.minutes_used = 17;
  WriteCallinfoBbs();
  std::vector<std::string> expected = FullFile();
  expected[4] = "48";
  expected[8] = "17";
  EXPECT_EQ(ReadFile("callinfo.bbs"), Join(expected, "\r\n"));
}

// Line 2's code, line 28 and line 29 together decide the speed and a local call.
TEST_F(CallinfoTest, SpeedCodesAndLocalCalls) {
  struct Case {
    const char* line2;
    const char* line28;
    const char* line29;
    const char* speed;
    int local_mode;
    int port;
    const char* written2;
  };
  const Case cases[] = {
      {"0", "L28", "COM2", "2400", 0, 2, "0"},
      {"1", "L28", "COM2", "300", 0, 2, "1"},
      {"4", "L28", "COM2", "19200", 0, 2, "4"},
      {"5", "L28", "COM2", "LOCAL", 1, 2, "5"},
      {"6", "L28", "COM3", "6", 0, 3, "6"},      // no such code: kept as the speed
      {"3", "Local", "COM2", "LOCAL", 1, 2, "5"},  // line 28 wins over a modem code
      {"3", "L28", "COM0", "LOCAL", 1, 0, "5"},
      {"3", "L28", "COM16", "LOCAL", 1, 0, "5"},
      {"3", "L28", "1", "9600", 0, 1, "3"},        // a bare port number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line2) + " / " + c.line28 + " / " + c.line29);
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[1] = c.line2;
    lines[27] = c.line28;
    lines[28] = c.line29;
    Write(lines);
    ReadCallinfoBbs();
    EXPECT_EQ(caller.connect_speed, c.speed);
    EXPECT_EQ(caller.local_mode, c.local_mode);
    EXPECT_EQ(caller.com_port, c.port);
    WriteCallinfoBbs();
    lines[1] = c.written2;
    lines[4] = "0";  // nothing updated the minutes left
    EXPECT_EQ(ReadFile("callinfo.bbs"), Join(lines, "\r\n"));
  }
}

TEST_F(CallinfoTest, ThirtyLineFileComesBackWithThirtySixAndNodeOne) {
  std::vector<std::string> lines = FullFile();
  lines.resize(30);
  Write(lines);
  ReadCallinfoBbs();
  EXPECT_EQ(caller.node_number, 1);
  EXPECT_EQ(caller.error_correcting, 0);
  EXPECT_EQ(caller.locked_speed, "");
  // The same minutes as in the file, so the first 30 lines must return unchanged and the
  // difference is confined to the added ones.
  caller.minutes_left = 60;
  caller.minutes_used = 5;
  WriteCallinfoBbs();
  lines.insert(lines.end(), {"", "", "", "", "1", ""});
  EXPECT_EQ(ReadFile("callinfo.bbs"), Join(lines, "\r\n"));
}

TEST_F(CallinfoTest, ConnectStringAndNodeLine) {
  struct Case {
    const char* line33;
    const char* line35;
    int error_correcting;
    int node;
  };
  const Case cases[] = {
      {"CONNECT 9600/ARQ/MNP", "3", -1, 3},
      {"CONNECT 2400", "3", 0, 3},
      {"", "0", 0, 1},   // a node below 1 becomes 1
      {"", "", 0, 1},
      {"", "-4", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line33) + " / " + c.line35);
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[32] = c.line33;
    lines[34] = c.line35;
    Write(lines);
    ReadCallinfoBbs();
    EXPECT_EQ(caller.error_correcting, c.error_correcting);
    EXPECT_EQ(caller.node_number, c.node);
  }
}

// LF line ends as native hosts write them, and an "unlimited" daily limit that
// must come back with all its digits.
TEST_F(CallinfoTest, LfFileWithUnlimitedLimitComesBackWholeInCrLf) {
  std::vector<std::string> lines = FullFile();
  lines[13] = "4294967295";
  lines[15] = "4294967295";
  Write(lines, "\n");
  ReadCallinfoBbs();
  EXPECT_EQ(caller.daily_kbyte_limit, 4294967295LL);
  EXPECT_EQ(caller.node_number, 3);
  EXPECT_EQ(caller.callinfo_line36, "L36");
  caller.minutes_left = 60;
  caller.minutes_used = 5;
  WriteCallinfoBbs();
  // The input had bare LF ends, but the writer uses CR LF regardless of what was read.
  EXPECT_EQ(ReadFile("callinfo.bbs"), Join(lines, "\r\n"));
}

TEST_F(CallinfoTest, MissingFileIsError53AtLocation20) {
  RaisedError e = ReadExpectingError();
  EXPECT_EQ(e.number, 53);
  EXPECT_EQ(e.line, 20);
  // The kind is set although nothing could be read, so it does not prove that a file was loaded.
  EXPECT_EQ(caller.drop_file_kind, 4);
  Cell first = console::ReadCell(19, 20);
  EXPECT_EQ(first.ch, 'E');
  EXPECT_EQ(first.attr, 0x1C);  // bright red on blue
}

TEST_F(CallinfoTest, BadNumbersAndPortsAreRunTimeErrorsAtLocation20) {
  struct Case {
    int line;
    const char* text;
    int number;
  };
  const Case cases[] = {
      {4, "2147483648", 6},  // security level beyond 32 bits
      {5, "32768", 6},       // minutes left beyond 16 bits
      {35, "40000", 6},
      {29, "CO", 5},         // a port text too short to name a port
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " " + c.text);
    Fresh();
    std::vector<std::string> lines = FullFile();
    lines[c.line - 1] = c.text;
    Write(lines);
    RaisedError e = ReadExpectingError();
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.line, 20);
  }
}

// A line far longer than any field and bytes of every value are read as text.
TEST_F(CallinfoTest, LongLinesAndBinaryJunkAreReadAsText) {
  std::string junk;
  // 253 byte values remain, NUL among them. CR and LF have to stay out because they would end the
  // line and shift the ones after it.
  for (int b = 0; b < 256; ++b)
    if (b != '\n' && b != '\r' && b != ' ') junk += static_cast<char>(b);
  std::vector<std::string> lines = FullFile();
  lines[0] = std::string(100000, 'N');
  lines[10] = junk;
  lines[17] = junk;
  lines[22] = junk;
  Write(lines);
  ReadCallinfoBbs();
  EXPECT_EQ(caller.user_name.size(), 100000u);
  EXPECT_EQ(caller.logon_stamp, junk);
  EXPECT_EQ(caller.page_length, 0);
  caller.minutes_left = 60;
  caller.minutes_used = 5;
  WriteCallinfoBbs();
  lines[22] = "0";
  EXPECT_EQ(ReadFile("callinfo.bbs"), Join(lines, "\r\n"));
}

}  // namespace
}  // namespace kestrel
