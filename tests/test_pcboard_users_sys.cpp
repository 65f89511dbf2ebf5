// USERS.SYS calls (kind 2): PCBOARD.SYS beside USERS.SYS, PCBOARD.DAT, the user
// file's dates and the USERS.SYS record in its 258- or 285-byte layout; the
// writer puts all three records back with only the named fields changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "test_pcboard_fixtures.h"

namespace kestrel::pcbtest {
namespace {

// The day number of the user file's expiration date 931231.
constexpr int kExpirationDay = 34333;

// The top level of the host directory after a call. Comparing it with Entries() also catches a
// leftover work file or error report, not just a lost host file.
const std::set<std::string> kHostEntries = {"main", "pcboard.dat", "pcboard.sys", "users.sys"};

class UsersSysTest : public PcboardFixture {
 protected:
  // The base set-up comes first because DropPath builds on the fixture's directory. The path is
  // upper case while the file on disk is users.sys, so the code under test has to find it despite
  // the case.
  void SetUp() override {
    PcboardFixture::SetUp();
    caller.drop_file_path = DropPath("users.sys");
  }
  void WriteKind2Files(const std::string& users_sys,
                       const std::string& pcboard_sys = PcboardSys()) {
    WriteHostFiles(pcboard_sys);
    WriteFile("users.sys", users_sys);
  }
  void Remove(const std::string& name) { std::filesystem::remove(dir + "/" + name); }
  // PCBOARD.SYS is compared with the default PcboardSys(), so this fits only tests that wrote that
  // one. PCBOARD.DAT is checked for presence, not for content.
  void ExpectHostFilesUnchanged(const std::string& users_sys) {
    EXPECT_EQ(ReadFile("pcboard.sys"), PcboardSys());
    EXPECT_EQ(ReadFile("users.sys"), users_sys);
    EXPECT_EQ(ReadFile("main/users"), UserFile());
    EXPECT_FALSE(std::filesystem::exists(dir + "/KESTRL.ERR"));
    EXPECT_EQ(Entries(), kHostEntries);
  }
  // What the writer makes of UsersSys() for a call that quits at 14:05.
  static std::string WrittenUsersSys(std::string users_sys, int minutes_on_line = 25) {
    // Takes the record by value and changes the copy. Byte 39 goes from 0 to 1 and the time from
    // 12:00 to 14:05, the fixture's clock. The input holds day 34332 at offset 222 but the user
    // file's 931231 is day 34333, so the expected change proves that the date comes from the user
    // file.
    Put(users_sys, 39, Byte(1));
    Put(users_sys, 134, "14:05 ");
    Put(users_sys, 220, I16(minutes_on_line));
    Put(users_sys, 222, I16(kExpirationDay));
    return users_sys;
  }
};

TEST_F(UsersSysTest, ReadsTheKind2Fields) {
  WriteKind2Files(UsersSys(1450));
  // Set before the read, so that the last check can tell a field left alone from one cleared.
  caller.alias = "KEPT";
  ReadUsersSys();
  EXPECT_EQ(caller.drop_file_kind, 2);
  EXPECT_EQ(caller.users_sys_version, 1450);
  // PCBOARD.SYS, less the fields kind 2 takes from USERS.SYS or not at all.
  EXPECT_EQ(caller.connect_speed, "9600");
  EXPECT_EQ(caller.first_name, "JOHN");
  EXPECT_EQ(caller.time_left_entry, 45);
  // The allowance is held in bytes: PCBOARD.SYS gives 60 kilobytes at offset 63, and 60 * 1024 =
  // 61440.
  EXPECT_EQ(caller.download_allowance, 61440);
  EXPECT_EQ(caller.node_number, 2);
  EXPECT_EQ(caller.com_port, 1);
  // PCBOARD.SYS carries 10 minutes used and the language .SPA, yet a kind 2 read leaves the one at
  // 0 and the other empty.
  EXPECT_EQ(caller.minutes_used, 0);
  EXPECT_EQ(caller.pcb_language, "");
  // The user file gives only its dates.
  EXPECT_EQ(caller.pcb_users_path, UsersPath());
  // Only the last call date is turned round, from 930115 to 01-15-93; the other two dates keep the
  // file's year-month-day order.
  EXPECT_EQ(caller.last_call_date, "01-15-93");
  EXPECT_EQ(caller.last_scan_date, "930110");
  EXPECT_EQ(caller.expiration_date, "931231");
  // USERS.SYS
  EXPECT_EQ(caller.user_name, "JOHN Q SMITH");
  EXPECT_EQ(caller.city, "SPRINGFIELD, IL");
  EXPECT_EQ(caller.password, "SECRET");
  // The phones keep their full 14-byte width, zero bytes included, while the name, city and
  // password lose their padding. The explicit length keeps the two zeros in the expected string.
  EXPECT_EQ(caller.data_phone, std::string("555-123-4567\0\0", 14));
  EXPECT_EQ(caller.home_phone, std::string("555-765-4321\0\0", 14));
  // USERS.SYS stores expert mode as the byte 1, which the reader turns into the letter Y.
  EXPECT_EQ(caller.expert_mode, "Y");
  EXPECT_EQ(caller.default_protocol, "Z");
  EXPECT_EQ(caller.security_level, 20);
  EXPECT_EQ(caller.times_on, 42);
  EXPECT_EQ(caller.page_length, 23);
  EXPECT_EQ(caller.uploads, 7);
  EXPECT_EQ(caller.downloads, 300);
  EXPECT_EQ(caller.today_bytes, 123456);
  EXPECT_EQ(caller.user_comment, "LIKES FILES");
  EXPECT_EQ(caller.elapsed_time_on, 25);
  EXPECT_EQ(caller.last_conference, 3);
  EXPECT_EQ(caller.total_download_bytes, 2000000);
  EXPECT_EQ(caller.total_upload_bytes, 1000000);
  EXPECT_EQ(caller.delete_flag, 0);
  EXPECT_EQ(caller.messages_read, 12);
  EXPECT_EQ(caller.messages_left, 4);
  EXPECT_EQ(caller.alias, "KEPT") << "the 258-byte layout has no alias";
}

// A marker of 0 means no alias and clears the old value even though the field still says OLD.
// Marker N is accepted like 1, and leading blanks are dropped. The value BEFORE shows that this
// layout always replaces the alias, unlike the 258-byte one.
TEST_F(UsersSysTest, AliasOfThe285ByteLayout) {
  struct Case {
    const char* name;
    int version;
    const char* marker;
    const char* alias;
    const char* expected;
  };
  const Case cases[] = {
      {"1500 with an alias", 1500, "1", "JQS", "JQS"},
      {"marker N", 1500, "N", "  JQS", "JQS"},
      {"marker 0", 1500, "0", "OLD", ""},
      {"version 2000", 2000, "1", "BIG JOHN", "BIG JOHN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the fixture by hand so that no case inherits files or caller fields from the one
    // before. The framework's own SetUp and TearDown still enclose the whole loop, which keeps the
    // calls paired.
    TearDown();
    SetUp();
    WriteKind2Files(UsersSys(c.version, c.marker, c.alias));
    caller.alias = "BEFORE";
    ReadUsersSys();
    EXPECT_EQ(caller.alias, c.expected);
  }
}

TEST_F(UsersSysTest, CallThatQuitsAtOnceChangesOnlyTheNamedFields) {
  struct Case {
    const char* name;
    std::string users_sys;
    // Empty means the layout has no alias field and the check skips it. A 285-byte record without
    // an alias needs 26 blanks instead, since the writer overwrites the stale OLD.
    std::string alias_out;  // offset 259 of the 285-byte layout, blank-padded
  };
  const Case cases[] = {
      {"version 1450", UsersSys(1450), ""},
      {"version 1500 with alias", UsersSys(1500, "1", "JQS"), Padded("JQS", 26)},
      {"version 1500 without alias", UsersSys(1500, "0", "OLD"), Padded("", 26)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteKind2Files(c.users_sys);
    ReadUsersSys();
    // Must follow the read, because it works out the minutes left from the entry time that the
    // read fills in.
    QuitAtOnce(12);
    WriteUsersSys();

    std::string users = WrittenUsersSys(c.users_sys);
    if (!c.alias_out.empty()) Put(users, 259, c.alias_out);
    EXPECT_EQ(ReadFile("users.sys"), users);
    EXPECT_EQ(ReadFile("users.sys").size(), c.users_sys.size());
    EXPECT_EQ(ReadFile("users.sys").substr(132, 2), I16(33983)) << "date last on unchanged";

    std::string sys = PcboardSys();
    // The 12 minutes used replace the 10 in the file. Minutes left stay at 45 because time_adjust
    // is 0, so nothing else in the record moves.
    Put(sys, 54, I16(12));
    EXPECT_EQ(ReadFile("pcboard.sys"), sys) << "language extension stays as read";
    // The account went back from USERS.SYS: same values, the phones blank-padded.
    EXPECT_EQ(ReadFile("main/users"), UserFile());
    EXPECT_EQ(Entries(), kHostEntries);
  }
}

TEST_F(UsersSysTest, MinutesOnLineGrowByTimeAdjustOnly) {
  for (int adjust : {0, 5, -3}) {
    SCOPED_TRACE(adjust);
    TearDown();
    SetUp();
    WriteKind2Files(UsersSys(1450));
    ReadUsersSys();
    // Set before QuitAtOnce, which subtracts it from the time left. An adjustment of 5 gives 45 -
    // 5 = 40 minutes left and 25 + 5 = 30 on line; -3 gives 48 and 22. The 12 minutes used enter
    // neither sum.
    caller.time_adjust = static_cast<int16_t>(adjust);
    QuitAtOnce(12);
    WriteUsersSys();
    EXPECT_EQ(ReadFile("users.sys"), WrittenUsersSys(UsersSys(1450), 25 + adjust));
    EXPECT_EQ(ReadFile("pcboard.sys").substr(109, 2), I16(45 - adjust));
  }
}

// The field is two bytes, compared as an unsigned pattern, so 54787 fits although it is above
// 32767. For 931231 the count is 33983 for 15 January plus 350 days, 34333. An empty, blank or
// all-zero date is stored as 0.
TEST_F(UsersSysTest, ExpirationGoesBackAsADayNumber) {
  struct Case {
    const char* expiration;
    int day;
  };
  // Two-digit years: 00-49 are this century, 50-99 the last.
  const Case cases[] = {{"930115", 33983}, {"931231", kExpirationDay}, {"991231", 36524},
                        {"000101", 36526}, {"000301", 36585},         {"271231", 46751},
                        {"491231", 54787}, {"500101", 18263},         {"791231", 29219},
                        {"", 0},           {"      ", 0},             {"000000", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiration);
    TearDown();
    SetUp();
    WriteKind2Files(UsersSys(1450));
    ReadUsersSys();
    QuitAtOnce();
    // Replaces the date read from the user file, so it has to come after the read.
    caller.expiration_date = c.expiration;
    WriteUsersSys();
    EXPECT_EQ(ReadFile("users.sys").substr(222, 2), I16(c.day));
  }
}

// Checks values that a narrower or stricter copy would damage: a count above 16 bits, a negative
// count, and host bytes beyond the 285-byte record, which must survive the rewrite.
TEST_F(UsersSysTest, CallsChangesAndWholeCountsGoBack) {
  std::string in = UsersSys(1500, "1", "JQS");
  Put(in, 250, I32(100000));  // messages read beyond 16 bits
  Put(in, 254, I32(-2));
  in += "HOST DATA AFTER THE RECORD";
  WriteKind2Files(in);
  ReadUsersSys();
  QuitAtOnce(12);
  caller.security_level = 30;
  caller.alias = "A NEW ALIAS THAT IS LONGER THAN THE FIELD";
  caller.default_protocol = "X";
  WriteUsersSys();

  std::string expected = WrittenUsersSys(in);
  Put(expected, 141, "X");
  Put(expected, 145, I16(30));
  // The field takes 26 characters, so the alias is cut to "A NEW ALIAS THAT IS LONGER" with no
  // terminator.
  Put(expected, 259, std::string("A NEW ALIAS THAT IS LONGER THAN THE FIELD").substr(0, 26));
  EXPECT_EQ(ReadFile("users.sys"), expected);
  std::string users = UserFile();
  // Records count from 1, so record 3 starts at byte 800 and its protocol is at 899. The security
  // level is one byte here but two in USERS.SYS, and both copies must change.
  Put(users, 400 * (kCallerRecord - 1) + 99, "X");
  Put(users, 400 * (kCallerRecord - 1) + 107, Byte(30));
  EXPECT_EQ(ReadFile("main/users"), users);
}

TEST_F(UsersSysTest, ShortPcboardSysBesideUsersSysEndsWithItsMessage) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "100 bytes");
    TearDown();
    SetUp();
    // A cut at 100 bytes loses the time left at offset 109 and the node number at 111.
    WriteKind2Files(UsersSys(1450), PcboardSys().substr(0, 100));
    if (missing) Remove("pcboard.sys");
    // The elapsed time is measured on the test clock: the message has to stay up for at least four
    // seconds before the program ends with code 0.
    int64_t before = clock.MonotonicMs();
    ExpectQuietEnd([] { ReadUsersSys(); });
    EXPECT_NE(ScreenText().find("Error reading PCBOARD.SYS"), std::string::npos);
    EXPECT_GE(console::Screen().beeps, 1);
    EXPECT_GE(clock.MonotonicMs() - before, 4000);
    EXPECT_FALSE(std::filesystem::exists(dir + "/KESTRL.ERR"));
    EXPECT_EQ(ReadFile("users.sys"), UsersSys(1450));
    if (missing)
      EXPECT_FALSE(std::filesystem::exists(dir + "/pcboard.sys"));
    else
      EXPECT_EQ(ReadFile("pcboard.sys"), PcboardSys().substr(0, 100));
  }
}

// With no speed the program ends with code 0 and an untouched screen. The version still being 0
// shows that it stopped before USERS.SYS.
TEST_F(UsersSysTest, BlankConnectSpeedEndsSilently) {
  WriteKind2Files(UsersSys(1450), PcboardSys("     "));
  ExpectQuietEnd([] { ReadUsersSys(); });
  EXPECT_EQ(caller.users_sys_version, 0) << "USERS.SYS is not read";
  EXPECT_EQ(ScreenText().find_first_not_of(" \n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/KESTRL.ERR"));
}

TEST_F(UsersSysTest, ReaderFailuresReportTheirErrorAndLocation) {
  struct Case {
    const char* name;
    // Run inside the loop, after the fixture restarts, because the files have to be written into
    // the new directory.
    std::function<void()> arrange;
    int number, line;
  };
  const Case cases[] = {
      {"PCBOARD.DAT missing",
       [this] {
         WriteKind2Files(UsersSys(1450));
         Remove("pcboard.dat");
       },
       53, 60},
      {"record number 0",
       [this] {
         std::string s = PcboardSys();
         // Offset 23 holds the caller's record number in the user file. Numbering starts at 1, so
         // 0 names no record.
         Put(s, 23, I16(0));
         WriteKind2Files(UsersSys(1450), s);
       },
       63, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    Raised e = Expect([] { ReadUsersSys(); });
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.line, c.line);
  }
}

// Error 5 covers values too large for a one-byte field, such as 256. Error 6 covers wider
// overflows: 32768 kilobytes and 32767 + 1 minutes pass the signed 16-bit limit of 32767, and 2^31
// passes the 32-bit one. Three files are written, so a value that does not fit must not leave some
// of them updated.
TEST_F(UsersSysTest, WriterFailuresLeaveTheHostFilesAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void()> change;
    int number;
  };
  const Case cases[] = {
      {"delete flag 300", [] { caller.delete_flag = 300; }, 5},
      {"page length 256", [] { caller.page_length = 256; }, 5},
      {"security level 300", [] { caller.security_level = 300; }, 5},
      {"32768 kilobytes", [] { caller.download_allowance = 32768LL * 1024; }, 6},
      {"today's bytes beyond 32 bits", [] { caller.today_bytes = 1LL << 31; }, 6},
      {"minutes on line beyond 16 bits",
       [] {
         caller.elapsed_time_on = 32767;
         caller.time_adjust = 1;
       },
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteKind2Files(UsersSys(1500));
    ReadUsersSys();
    QuitAtOnce();
    // Applied after QuitAtOnce so that the writer sees exactly these values.
    c.change();
    Raised e = Expect([] { WriteUsersSys(); });
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.line, 0);
    ExpectHostFilesUnchanged(UsersSys(1500));
  }
}

TEST_F(UsersSysTest, UsersSysWithoutTheRecordReadsBlanksAndZeros) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "40 bytes");
    TearDown();
    SetUp();
    // Forty bytes hold the version at offset 0 but end just where the name begins. The version
    // therefore still reads as 1500 while the later fields come back blank or zero; with no file
    // at all it is 0 too.
    WriteKind2Files(UsersSys(1500).substr(0, 40));
    if (missing) Remove("users.sys");
    ReadUsersSys();
    EXPECT_EQ(caller.users_sys_version, missing ? 0 : 1500);
    EXPECT_EQ(caller.user_name, "");
    // Empty here, not 14 filler bytes as when the full record is present.
    EXPECT_EQ(caller.data_phone, "");
    EXPECT_EQ(caller.security_level, 0);
    EXPECT_EQ(caller.alias, "");
    EXPECT_EQ(caller.messages_read, 0);
    EXPECT_EQ(Entries().count("users.sys"), missing ? 0u : 1u) << "reading creates nothing";
  }
}

}  // namespace
}  // namespace kestrel::pcbtest
