/*
 * Runs DOOR.SYS files of many shapes through ReadDoorSys and WriteDoorSys and compares both the
 * shared caller record and the rewritten lines with what is expected. A case puts a file on disk,
 * sets caller.drop_file_path, reads, sets caller.minutes_left and writes back, in that order. The
 * reader and writer calls go through ErrorOf, which turns a raised run-time error into a value the
 * test can inspect. The record outlives a single case, so the tests that loop over cases reset it
 * before each one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "platform/console/console.h"
#include "platform/system/errors.h"
#include "support/dropfile_test.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using testing::Join;
using testing::RaisedError;

// Installs a trap that throws, so a raised error leaves the action at once and is caught here as a
// value. An empty result means the action ran to its end; an exception of another type passes
// through to the caller.
template <class F>
std::optional<RaisedError> ErrorOf(F action) {
  // Clears the error state before the trap goes in, so that each call starts fresh after a case
  // that failed on purpose.
  ResetErrors();
  InstallErrorTrap(&testing::ThrowRaised);
  try {
    action();
  } catch (const RaisedError& r) {
    return r;
  }
  return std::nullopt;
}

// A full file as a host writes it, line 1 first.
const std::vector<std::string> kFull = {
    "COM2:", "14400", "8", "3", "38400", "Y", "N", "Y", "N", "JOHN Q SMITH",
    "SPRINGFIELD, IL", "217-555-1212", "217-555-3434", "SECRET", "110", "42", "03/14/93",
    "3600", "60", "GR", "23", "N", "1,2,3", "2", "12/31/99", "17", "Z", "5", "9", "120",
    "4096", "01/02/60", "/bbs", "/bbs/gen", "SYSOP SAM", "JQS", "02:30", "Y", "Y", "Y", "7",
    "0", "03/10/93", "13:45", "22:10", "32768", "3", "100", "2000", "GOOD CALLER", "12", "4",
};

// Takes the lines by value, so kFull stays unchanged and calls can be nested to alter several
// lines. The number counts from 1 as in the file: With(kFull, 17, ...) replaces index 16. It must
// lie between 1 and the number of lines, as nothing checks it here.
std::vector<std::string> With(std::vector<std::string> lines, int number, std::string text) {
  lines[static_cast<size_t>(number - 1)] = std::move(text);
  return lines;
}

// The lines of a file as written: CR LF after every one, nothing else.
std::vector<std::string> WrittenLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      // ADD_FAILURE, because the ASSERT macros can't be used in a function that returns a value.
      // The break is needed too: npos + 2 wraps round to 1, and the loop would begin again near
      // the start of the text.
      ADD_FAILURE() << "a line without CR LF: " << bytes.substr(pos);
      break;
    }
    lines.push_back(bytes.substr(pos, end - pos));
    // Steps over both CR and LF. After a final CR LF pos equals the size, so no extra empty line
    // is reported, while an empty line inside the file still yields one.
    pos = end + 2;
  }
  return lines;
}

class DoorSysTest : public testing::KestrelTest {
 protected:
  // Reads `lines` from DOOR.SYS (named as start-up names it, upper case) and
  // writes it back with the minutes left that the time accounting computed.
  std::vector<std::string> RoundTrip(const std::vector<std::string>& lines, int minutes_left) {
    WriteFile("DOOR.SYS", Join(lines, "\r\n"));
    caller.drop_file_path = "DOOR.SYS";
    auto err = ErrorOf([] { ReadDoorSys(); });
    EXPECT_FALSE(err.has_value()) << "error " << err->number;
    caller.minutes_left = static_cast<int16_t>(minutes_left);
    err = ErrorOf([] { WriteDoorSys(); });
    EXPECT_FALSE(err.has_value()) << "error " << err->number;
    return WrittenLines(ReadFile("DOOR.SYS"));
  }
};

TEST_F(DoorSysTest, ReadsEveryLineIntoItsField) {
  clock.SetTime(14, 0, 0);
  WriteFile("DOOR.SYS", Join(kFull, "\r\n"));
  caller.drop_file_path = "DOOR.SYS";
  ASSERT_FALSE(ErrorOf([] { ReadDoorSys(); }).has_value());
  EXPECT_EQ(caller.drop_file_kind, 3);
  EXPECT_EQ(caller.com_port_text, "COM2:");
  EXPECT_EQ(caller.com_port, 2);
  EXPECT_EQ(caller.connect_speed, "14400");
  EXPECT_EQ(caller.local_mode, 0);
  EXPECT_EQ(caller.data_bits, 8);
  EXPECT_EQ(caller.node_number, 3);
  EXPECT_EQ(caller.locked_speed, "38400");
  // These Y/N switches become -1 for Y and 0 for N, whereas error_correcting below becomes 1 for
  // Y.
  EXPECT_EQ(caller.local_display, -1);
  EXPECT_EQ(caller.printer_on, 0);
  EXPECT_EQ(caller.page_bell, -1);
  EXPECT_EQ(caller.caller_alarm, 0);
  EXPECT_EQ(caller.user_name, "JOHN Q SMITH");
  EXPECT_EQ(caller.city, "SPRINGFIELD, IL");
  EXPECT_EQ(caller.password, "SECRET");
  EXPECT_EQ(caller.security_level, 110);
  EXPECT_EQ(caller.times_on, 42);
  EXPECT_EQ(caller.last_call_date, "03-14-93");
  EXPECT_EQ(caller.seconds_left_text, "3600");
  EXPECT_EQ(caller.time_left_entry, 60);
  EXPECT_EQ(caller.graphics_text, "GR");
  EXPECT_EQ(caller.ansi_mode, -1);
  EXPECT_EQ(caller.page_length, 23);
  EXPECT_EQ(caller.user_record, 17);
  EXPECT_EQ(caller.daily_kbyte_limit, 4096);
  EXPECT_EQ(caller.main_dir, "/bbs");
  EXPECT_EQ(caller.gen_dir, "/bbs/gen");
  EXPECT_EQ(caller.sysop_name, "SYSOP SAM");
  EXPECT_EQ(caller.alias, "JQS");
  EXPECT_EQ(caller.error_correcting, 1);
  EXPECT_EQ(caller.default_color, 7);
  EXPECT_EQ(caller.logon_time, "13:45");
  // Minutes since midnight: 13 * 60 + 45 = 825.
  EXPECT_EQ(caller.logon_minute, 825);
  EXPECT_EQ(caller.last_call_time, "22:10");
  // One more than a signed 16-bit number can hold, so the limit must be kept in something wider.
  EXPECT_EQ(caller.daily_file_limit, 32768);
  EXPECT_EQ(caller.user_comment, "GOOD CALLER");
  EXPECT_EQ(caller.messages_left, 4);
}

// Each case gives the file before, the minutes left, the file expected after, and a check on the
// record. Most cases change one line of kFull, so a mismatch points at the rule named in the case.
TEST_F(DoorSysTest, RoundTrips) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    int minutes_left;
    std::vector<std::string> out;
    std::function<void()> check;  // the record after the round trip
  };
  auto full_out = With(kFull, 17, "03-14-93");
  std::vector<std::string> short31(kFull.begin(), kFull.begin() + 31);
  std::vector<std::string> short32_out(full_out.begin(), full_out.begin() + 32);
  short32_out[31] = "";
  std::vector<std::string> short32_in(kFull.begin(), kFull.begin() + 32);
  std::vector<std::string> short33_in(kFull.begin(), kFull.begin() + 33);
  std::vector<std::string> long_in = kFull, long_out = full_out;
  for (const char* extra : {"", "  HOST EXTRA  ", "53rd"}) {
    long_in.push_back(extra);
    long_out.push_back(extra);
  }  const Case cases[] = {
      {"a full file comes back as read, the date with dashes", kFull, 60, full_out, [] {}},
      {"COM0: makes the call local; line 2 is kept", With(kFull, 1, "COM0:"), 60,
       With(full_out, 1, "COM0:"),
       [] {
         EXPECT_EQ(caller.com_port, 0);
         EXPECT_EQ(caller.connect_speed, "LOCAL");
         EXPECT_EQ(caller.local_mode, 1);
       }},
      {"a bare port number", With(kFull, 1, "1"), 60, With(full_out, 1, "1"),
       [] { EXPECT_EQ(caller.com_port, 1); }},
      {"gr is upper-cased and turns colour on", With(kFull, 20, "gr"), 60, full_out,
       [] { EXPECT_EQ(caller.ansi_mode, -1); }},
      {"NG leaves colour off", With(kFull, 20, "NG"), 60, With(full_out, 20, "NG"),
       [] { EXPECT_EQ(caller.ansi_mode, 0); }},
      {"y on line 6 is off", With(kFull, 6, "y"), 60, With(full_out, 6, "N"),
       [] { EXPECT_EQ(caller.local_display, 0); }},
      {"y on line 38 is not error correcting", With(kFull, 38, "y"), 60,
       With(full_out, 38, "N"), [] { EXPECT_EQ(caller.error_correcting, 0); }},
      {"minutes left from the time accounting, line 18 as their seconds", kFull, 48,
       With(With(full_out, 19, "48"), 18, "2880"), [] { EXPECT_EQ(caller.time_left_entry, 60); }},
      {"no minutes left: no seconds either", kFull, 0, With(With(full_out, 19, "0"), 18, "0"), [] {}},
      {"a line 18 that is no number comes back as read", With(kFull, 18, "n/a"), 48,
       With(With(full_out, 19, "48"), 18, "n/a"), [] {}},
      {"unlimited counts keep their digits",
       With(With(kFull, 47, "4294967295"), 16, "99999"), 60,
       With(With(full_out, 47, "4294967295"), 16, "99999"), [] {}},
      {"blanks around lines are trimmed", With(kFull, 10, "  JOHN Q SMITH  "), 60, full_out,
       [] {}},
      {"an empty line 33 keeps the lines after it", With(kFull, 33, ""), 60, With(full_out, 33, ""),
       [] { EXPECT_EQ(caller.sysop_name, "SYSOP SAM"); }},
      {"an empty line 34 keeps the lines after it", With(kFull, 34, ""), 60, With(full_out, 34, ""), [] {}},
      {"a 32-line file with no main directory stays 32 lines", short32_in, 60,
       std::vector<std::string>(full_out.begin(), full_out.begin() + 32), [] {}},
      {"a 33-line file with no general directory stays 33 lines", short33_in, 60,
       std::vector<std::string>(full_out.begin(), full_out.begin() + 33), [] {}},
      {"lines past 52 come back as read, blanks and all", long_in, 60, long_out, [] {}},
      {"a 31-line file comes back with 32 lines", short31, 60, short32_out,
       [] { EXPECT_EQ(caller.birth_date, ""); }},
      {"a four-digit year is kept as read", With(kFull, 17, "01/01/2001"), 60,
       With(full_out, 17, "01/01/2001"), [] {}},
      {"a four-digit year with dashes is kept as read", With(kFull, 17, "01-01-1971"), 60,
       With(full_out, 17, "01-01-1971"), [] { EXPECT_EQ(caller.last_call_date, "01-01-1971"); }},
      {"dots in a two-digit-year date become dashes", With(kFull, 17, "03.14.93"), 60, full_out, [] {}},
      {"an eight-character text that is no date is kept", With(kFull, 17, "NEVER ON"), 60,
       With(full_out, 17, "NEVER ON"), [] {}},
      {"an empty date comes back empty, not as dashes", With(kFull, 17, ""), 60,
       With(full_out, 17, ""), [] {}},
      {"a date too short to cut is kept as read", With(kFull, 17, "3/4/93"), 60,
       With(full_out, 17, "3/4/93"), [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a field left over from the case before could make a check pass or fail
    // wrongly.
    ResetCallerRecord();
    EXPECT_EQ(RoundTrip(c.in, c.minutes_left), c.out);
    // Runs after the round trip, since it looks at what the read left in the shared record.
    c.check();
  }
}

TEST_F(DoorSysTest, AnEmptyLogonTimeGetsTheTimeOfReading) {
  clock.SetTime(9, 7, 42);
  auto out = RoundTrip(With(kFull, 44, ""), 60);
  EXPECT_EQ(caller.logon_time, "09:07");
  // 9 * 60 + 7 = 547; the 42 seconds are dropped.
  EXPECT_EQ(caller.logon_minute, 547);
  ASSERT_EQ(out.size(), 52u);
  EXPECT_EQ(out[43], "09:07");
}

TEST_F(DoorSysTest, AnLfOnlyLowerCaseFileIsRewrittenInPlaceWithCrLf) {
  std::string lf_file = Join(kFull, "\n");
  // Join ends the last line as well, so removing one character leaves the file without a final
  // line end.
  lf_file.pop_back();  // and no line end after the last line
  WriteFile("door.sys", lf_file);
  caller.drop_file_path = "DOOR.SYS";
  ASSERT_FALSE(ErrorOf([] { ReadDoorSys(); }).has_value());
  caller.minutes_left = 55;
  ASSERT_FALSE(ErrorOf([] { WriteDoorSys(); }).has_value());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  // The file keeps the host's lower-case name, and neither a second DOOR.SYS nor a temporary file
  // may remain beside it.
  EXPECT_EQ(names, std::vector<std::string>{"door.sys"});
  auto out = WrittenLines(ReadFile("door.sys"));
  EXPECT_EQ(out, With(With(With(kFull, 17, "03-14-93"), 19, "55"), 18, "3300"));
  ASSERT_EQ(out.size(), 52u);
  EXPECT_EQ(out[45], "32768");
}

TEST_F(DoorSysTest, FaultsInTheFileAreRunTimeErrorsAtLocation30) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int error;
  };
  // The numbers lie just outside or well outside the signed ranges: 2147483648 is one past the
  // 32-bit maximum, while 40000 and 99999 exceed 32767. They raise error 6 (overflow); a port text
  // that can't be used raises error 5.
  const Case cases[] = {
      {"security level past 32 bits", With(kFull, 15, "2147483648"), 6},
      {"minutes left past 16 bits", With(kFull, 19, "40000"), 6},
      {"node number past 16 bits", With(kFull, 4, "99999"), 6},
      {"a port text of two letters", With(kFull, 1, "CO"), 5},
      {"an empty port line", With(kFull, 1, ""), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCallerRecord();
    WriteFile("DOOR.SYS", Join(c.lines, "\r\n"));
    caller.drop_file_path = "DOOR.SYS";
    auto err = ErrorOf([] { ReadDoorSys(); });
    // ASSERT and not EXPECT, because the lines below read through err, which must hold a value.
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->number, c.error);
    EXPECT_EQ(err->line, 30);
  }
}

TEST_F(DoorSysTest, AMissingFileIsReportedAndLeftAlone) {
  caller.drop_file_path = "NODE1/DOOR.SYS";
  auto err = ErrorOf([] { ReadDoorSys(); });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->number, 53);
  EXPECT_EQ(err->line, 30);
  // The kind is set even though the read fails.
  EXPECT_EQ(caller.drop_file_kind, 3);
  EXPECT_EQ(console::ReadCell(19, 20).ch, 'E');
  // Reporting the missing file must not create the directory named in its path.
  EXPECT_FALSE(fs::exists("NODE1"));
}

}  // namespace
}  // namespace kestrel
