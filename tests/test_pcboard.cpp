// PCBOARD.SYS calls (kind 1): the reader takes PCBOARD.SYS, PCBOARD.DAT and the
// caller's record in the user file; the writer puts back the record buffers read
// at start-up with only the named fields changed, every other byte as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "framework/sysop_controls.h"
#include "test_pcboard_fixtures.h"

namespace kestrel::pcbtest {
namespace {

// Exercises reading and writing back a PCBOARD.SYS call in one process. Each test lays out host
// files in the fixture's directory, lets the reader fill the shared `caller` record, usually ends
// the call with QuitAtOnce, and then compares what the writer left on disk with expected bytes. A
// read has to come before a write, because the writer works on what the reader kept. Failure tests
// catch the raised error number, or run the step in a forked child when file permissions must
// count, and then check that the host files are unchanged.
class PcboardSysTest : public PcboardFixture {
 protected:
  void SetUp() override {
    PcboardFixture::SetUp();
    caller.drop_file_path = DropPath("pcboard.sys");
  }
  void Remove(const std::string& name) { std::filesystem::remove(dir + "/" + name); }
  // Overwrites the two bytes at offset 23 of the standard record, leaving the rest valid, so that
  // a test fails or passes on the user record number alone.
  static std::string WithRecordNumber(int n) {
    std::string s = PcboardSys();
    Put(s, 23, I16(n));
    return s;
  }
};

TEST_F(PcboardSysTest, ReadsEveryField) {
  WriteHostFiles();
  ReadPcboardSys();
  EXPECT_EQ(caller.drop_file_kind, 1);
  // PCBOARD.SYS
  EXPECT_EQ(caller.local_display, -1);
  // These switches are held as -1 for on and 0 for off, the same two-character values that the
  // writer puts back at the start of the record.
  EXPECT_EQ(caller.printer_on, 0);
  EXPECT_EQ(caller.page_bell, 0);
  EXPECT_EQ(caller.caller_alarm, -1);
  EXPECT_EQ(caller.pcb_sysop_flag, "");
  EXPECT_EQ(caller.error_correcting, 1);
  EXPECT_EQ(caller.graphics_text, "Y");
  EXPECT_EQ(caller.ansi_mode, -1);
  EXPECT_EQ(caller.pcb_node_chat, "U");
  EXPECT_EQ(caller.locked_speed, "38400");
  EXPECT_EQ(caller.connect_speed, "9600");
  EXPECT_EQ(caller.user_record, kCallerRecord);
  EXPECT_EQ(caller.first_name, "JOHN");
  EXPECT_EQ(caller.password, "SECRET");
  // The logon time is stored as a minute of the day: 12 * 60 + 34 = 754, which must agree with the
  // text 12:34 checked below.
  EXPECT_EQ(caller.logon_minute, 754);
  EXPECT_EQ(caller.minutes_used, 10);
  EXPECT_EQ(caller.logon_time, "12:34");
  EXPECT_EQ(caller.time_allowed, 90);
  // The file holds kilobytes and the caller record holds bytes: 60 * 1024 = 61440.
  EXPECT_EQ(caller.download_allowance, 61440);
  EXPECT_EQ(caller.conference_exited, "A");
  EXPECT_EQ(caller.pcb_language, ".SPA");
  EXPECT_EQ(caller.user_name, "JOHN Q SMITH");
  EXPECT_EQ(caller.time_left_entry, 45);
  EXPECT_EQ(caller.node_number, 2);
  EXPECT_EQ(caller.com_port, 1);
  // PCBOARD.DAT and the user file
  EXPECT_EQ(caller.pcb_users_path, UsersPath());
  EXPECT_EQ(caller.city, "SPRINGFIELD, IL");
  EXPECT_EQ(caller.data_phone, "555-123-4567");
  EXPECT_EQ(caller.home_phone, "555-765-4321");
  EXPECT_EQ(caller.last_call_date, "01-15-93");
  EXPECT_EQ(caller.expert_mode, "Y");
  EXPECT_EQ(caller.default_protocol, "Z");
  EXPECT_EQ(caller.last_scan_date, "930110");
  EXPECT_EQ(caller.security_level, 20);
  EXPECT_EQ(caller.times_on, 42);
  EXPECT_EQ(caller.page_length, 23);
  EXPECT_EQ(caller.uploads, 7);
  EXPECT_EQ(caller.downloads, 300);
  // The comment keeps its full width of 30 characters, trailing blanks included, while the city
  // and the names are compared without padding.
  EXPECT_EQ(caller.user_comment, Padded("LIKES FILES", 30));
  EXPECT_EQ(caller.elapsed_time_on, 25);
  EXPECT_EQ(caller.expiration_date, "931231");
}

// The speed text is folded to capitals, and the port character '0' becomes the number 0. The
// locked speed is a separate field and keeps its value even on a local call.
TEST_F(PcboardSysTest, LocalSpeedWithPortZeroIsALocalCall) {
  WriteHostFiles(PcboardSys("Local", '0'));
  ReadPcboardSys();
  EXPECT_EQ(caller.connect_speed, "LOCAL");
  EXPECT_EQ(caller.com_port, 0);
  EXPECT_EQ(caller.locked_speed, "38400");
}

TEST_F(PcboardSysTest, CallThatQuitsAtOnceChangesOnlyMinutesUsed) {
  WriteHostFiles();
  std::string sys = ReadFile("pcboard.sys"), users = ReadFile("main/users");
  ReadPcboardSys();
  // The record starts with 10 minutes used, so 12 makes the one permitted change visible at offset
  // 54. Tests that pass 10 instead expect the file back unchanged.
  QuitAtOnce(12);
  WritePcboardSys();

  std::string expected = sys;
  Put(expected, 54, I16(12));
  EXPECT_EQ(ReadFile("pcboard.sys"), expected);
  // Every record of the shared user file, the caller's included, byte for byte.
  EXPECT_EQ(ReadFile("main/users"), users);
  // Rewritten under the names they have on disk, with nothing left beside them.
  EXPECT_EQ(Entries(), (std::set<std::string>{"main", "pcboard.dat", "pcboard.sys"}));
  EXPECT_EQ(Entries("main"), (std::set<std::string>{"users"}));
}

TEST_F(PcboardSysTest, WritesTheCallsChangesIntoTheNamedFields) {
  WriteHostFiles();
  std::string sys = ReadFile("pcboard.sys"), users = ReadFile("main/users");
  ReadPcboardSys();
  QuitAtOnce(15);
  // What the sysop's keys and the time accounting may have changed.
  caller.local_display = 0;
  caller.printer_on = -1;
  caller.page_bell = -1;
  caller.caller_alarm = 0;
  caller.pcb_sysop_flag = "X";
  caller.minutes_left = 30;
  caller.security_level = 30;
  // The leading blank is dropped and the text padded to the four bytes at offset 80, so " .EN"
  // goes back as ".EN ".
  caller.pcb_language = " .EN";
  caller.uploads = 70000;  // only its low 16 bits fit
  WritePcboardSys();

  std::string expected = sys;
  // Four fields of two characters each: display 0, printer -1, page bell -1 and alarm 0 give " 0",
  // "-1", "-1" and " 0".
  Put(expected, 0, " 0-1-1 0");
  Put(expected, 8, "X");
  Put(expected, 54, I16(15));
  Put(expected, 80, ".EN ");
  Put(expected, 109, I16(30));
  EXPECT_EQ(ReadFile("pcboard.sys"), expected);
  EXPECT_EQ(ReadFile("pcboard.sys").substr(63, 2), I16(60)) << "61440 bytes go back as 60";

  std::string expected_users = users;
  // Records are 400 bytes and numbered from 1, so record n starts at 400 * (n - 1); for record 2
  // the security level byte would be at 400 + 107 = 507. The upload count four bytes further on
  // wraps instead of failing: 70000 - 65536 = 4464.
  Put(expected_users, 400 * (kCallerRecord - 1) + 107, Byte(30));
  Put(expected_users, 400 * (kCallerRecord - 1) + 111, I16(70000 & 0xFFFF));
  EXPECT_EQ(ReadFile("main/users"), expected_users);
}

TEST_F(PcboardSysTest, BytesAfterTheRecordStay) {
  WriteHostFiles(PcboardSys() + "EXTRA");
  ReadPcboardSys();
  QuitAtOnce(10);
  WritePcboardSys();
  EXPECT_EQ(ReadFile("pcboard.sys"), PcboardSys() + "EXTRA");
}

TEST_F(PcboardSysTest, BlankConnectSpeedEndsSilently) {
  WriteHostFiles(PcboardSys("     "));
  // The reader has to end the program here without raising an error, which is why this does not
  // use Expect as the failure cases do.
  ExpectQuietEnd([] { ReadPcboardSys(); });
  EXPECT_EQ(caller.pcb_users_path, "") << "PCBOARD.DAT is not read";
  EXPECT_EQ(ScreenText().find_first_not_of(" \n"), std::string::npos) << "nothing shown";
  EXPECT_FALSE(std::filesystem::exists(dir + "/KESTRL.ERR"));
  EXPECT_EQ(ReadFile("pcboard.sys"), PcboardSys("     "));
}

TEST_F(PcboardSysTest, ReaderFailuresReportTheirErrorAndLocation) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int number, line;
  };
  // Each case gives the error number and the program line the reader must report. A PCBOARD.DAT of
  // 118 lines is one short of what the reader needs. The steps are lambdas so that UsersPath() is
  // evaluated after SetUp has run again for that case.
  const Case cases[] = {
      {"PCBOARD.SYS missing", [this] { WriteHostFiles(); Remove("pcboard.sys"); }, 53, 50},
      {"PCBOARD.DAT missing", [this] { WriteHostFiles(); Remove("pcboard.dat"); }, 53, 60},
      {"PCBOARD.DAT of 118 lines",
       [this] {
         WriteHostFiles();
         WriteFile("pcboard.dat", PcboardDat(UsersPath(), 118));
       },
       62, 60},
      {"record number 0", [this] { WriteHostFiles(WithRecordNumber(0)); }, 63, 70},
      {"record number -5", [this] { WriteHostFiles(WithRecordNumber(-5)); }, 63, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest calls SetUp and TearDown once for the whole test, so the loop calls them itself
    // to keep one case's files and caller fields out of the next. The order keeps the calls
    // paired: the first TearDown closes the framework's SetUp, and the framework's TearDown closes
    // the last SetUp.
    TearDown();
    SetUp();
    c.arrange();
    Raised e = Expect([] { ReadPcboardSys(); });
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.line, c.line);
  }
}

TEST_F(PcboardSysTest, MissingPcboardSysShowsTheSystemFileMessage) {
  WriteHostFiles();
  Remove("pcboard.sys");
  Expect([] { ReadPcboardSys(); });
  EXPECT_NE(ScreenText().find("Error reading System File!!"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/pcboard.sys")) << "reading creates nothing";
}

TEST_F(PcboardSysTest, PcbdatNamesPcboardDatWhenSetAndNotEmpty) {
  WriteHostFiles();
  WriteFile("conf/other.dat", PcboardDat(dir + "/OTHER/USERS"));
  WriteFile("other/users", UserFile());
  struct Case {
    const char* value;
    std::string users_path;
  };
  // An empty PCBDAT must behave as if it were unset and fall back to the usual PCBOARD.DAT. The
  // word "set" is only a marker; the loop builds the real path from it.
  const Case cases[] = {{"", UsersPath()}, {"set", dir + "/OTHER/USERS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The path is in capitals while the files were created in lower case, so this also requires
    // the lookup to ignore case. The users path is still expected exactly as PCBOARD.DAT spells
    // it.
    std::string value = *c.value ? dir + "/CONF/OTHER.DAT" : "";
    setenv("PCBDAT", value.c_str(), 1);
    ReadPcboardSys();
    EXPECT_EQ(caller.pcb_users_path, c.users_path);
  }
}

TEST_F(PcboardSysTest, WriterFailuresLeaveTheHostFilesAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void()> change;
    int number;
  };
  // The first three values do not fit an unsigned byte (0 to 255) and raise 5. The last two exceed
  // the signed 16-bit limit of 32767 and raise 6. Unlike the upload count, none of these may be
  // cut down to fit.
  const Case cases[] = {
      {"security level 256", [] { caller.security_level = 256; }, 5},
      {"security level -1", [] { caller.security_level = -1; }, 5},
      {"page length 256", [] { caller.page_length = 256; }, 5},
      {"32768 kilobytes", [] { caller.download_allowance = 32768LL * 1024; }, 6},
      {"times on 40000", [] { caller.times_on = 40000; }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteHostFiles();
    std::string sys = ReadFile("pcboard.sys"), users = ReadFile("main/users");
    ReadPcboardSys();
    QuitAtOnce();
    c.change();
    Raised e = Expect([] { WritePcboardSys(); });
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(ReadFile("pcboard.sys"), sys);
    EXPECT_EQ(ReadFile("main/users"), users);
    EXPECT_EQ(Entries(), (std::set<std::string>{"main", "pcboard.dat", "pcboard.sys"}));
  }
}

TEST_F(PcboardSysTest, ShortPcboardSysReadsBlanksAndZeros) {
  std::string shortened = PcboardSys().substr(0, 100);
  WriteHostFiles(shortened);
  ReadPcboardSys();
  EXPECT_EQ(caller.user_name, "JOHN Q SMITH");  // offsets 84 to 99 are there
  EXPECT_EQ(caller.time_left_entry, 0);
  EXPECT_EQ(caller.node_number, 0);
  EXPECT_EQ(caller.com_port, 0);

  QuitAtOnce(10);
  WritePcboardSys();
  // The writer fills the record out to 128 bytes: 100 present, 9 blanks to finish the name field
  // at offset 108, 16 zero bytes from offset 109, one blank, and 2 zero bytes.
  std::string expected = shortened + std::string(9, ' ') + std::string(16, '\0') + " " +
                         std::string(2, '\0');
  // minutes left 0 is already there as zeros
  EXPECT_EQ(ReadFile("pcboard.sys"), expected);
}

TEST_F(PcboardSysTest, UserFileWithoutTheRecordReadsBlankAndIsNotExtended) {
  struct Case {
    const char* name;
    bool user_file;
  };
  for (const Case& c : {Case{"record 9 of 4", true}, Case{"no user file", false}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The user file has four records, so record 9 would begin at 400 * 8 = 3200, past its end. A
    // number that is positive but too high reads as blanks and zeros, whereas 0 or a negative
    // number is an error.
    std::string s = WithRecordNumber(9);
    WriteHostFiles(s);
    if (!c.user_file) Remove("main/users");
    ReadPcboardSys();
    EXPECT_EQ(caller.city, "");
    EXPECT_EQ(caller.user_comment, std::string(30, ' '));
    EXPECT_EQ(caller.last_call_date, "");
    EXPECT_EQ(caller.security_level, 0);
    EXPECT_EQ(caller.times_on, 0);
    EXPECT_EQ(caller.elapsed_time_on, 0);
    EXPECT_EQ(Entries("main").count("users"), c.user_file ? 1u : 0u) << "reading creates nothing";

    QuitAtOnce(10);
    WritePcboardSys();
    if (c.user_file)
      EXPECT_EQ(ReadFile("main/users"), UserFile());
    else
      EXPECT_TRUE(Entries("main").empty());
    EXPECT_EQ(ReadFile("pcboard.sys"), s);
  }
}

TEST_F(PcboardSysTest, AUserFileEndingInsideTheRecordIsNotMadeLonger) {
  // 500 bytes of 400-byte records: the caller's second record is cut at 100.
  std::string users = UserFile().substr(0, 400) + CallerUserRecord().substr(0, 100);
  WriteHostFiles(WithRecordNumber(2));
  WriteFile("main/users", users);
  ReadPcboardSys();
  EXPECT_EQ(caller.city, "SPRINGFIELD, IL") << "what is there is read";
  QuitAtOnce(10);
  // A changed city gives the writer a reason to touch the cut record. The file must still keep its
  // 500 bytes exactly, and PCBOARD.SYS must be written all the same.
  caller.city = "ELSEWHERE";
  WritePcboardSys();
  EXPECT_EQ(ReadFile("main/users"), users);
  EXPECT_EQ(ReadFile("pcboard.sys").substr(109, 2), I16(caller.minutes_left));
}

// The trap of a forked child: the error number becomes its exit status.
[[noreturn]] void ExitWithError(int number, int) { _exit(number); }

// Runs `step` as an unprivileged user (root reads and writes any file, so its
// permission bits stop nothing); the exit status is the error raised, 0 for none.
template <typename F>
int AsUnprivileged(F step) {
  // The child gets a copy of `caller` and of the buffers already read, so a write can follow a
  // read made in the parent. Nothing it changes in memory comes back; only the exit status and the
  // files do.
  pid_t pid = fork();
  if (pid == 0) {
    InstallErrorTrap(&ExitWithError);
    // The group is given up first, since a process that is no longer root may not change it.
    // Status 99 keeps a failed switch apart from the errors the tests expect.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    step();
    // _exit skips the exit handlers and stream flushing inherited from the test program, which
    // would otherwise run in the child as well.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PcboardSysTest, AnUnreadableUserFileIsPermissionDenied) {
  WriteHostFiles();
  chmod("main/users", 0);
  // The directory stays open to other users, so the user file's own mode is what refuses the read.
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(AsUnprivileged([] { ReadPcboardSys(); }), 70);
}

TEST_F(PcboardSysTest, AUserFileTheDoorMayNotWriteStopsTheWriteBackBeforeAnyChange) {
  WriteHostFiles();
  // The directory and PCBOARD.SYS are opened to everyone, leaving the user file as the one
  // obstacle. If the writer changed PCBOARD.SYS before finding that out, the comparison below
  // would show it.
  chmod(dir.c_str(), 0777);
  chmod("pcboard.sys", 0666);
  std::string sys = ReadFile("pcboard.sys"), users = ReadFile("main/users");
  ReadPcboardSys();
  QuitAtOnce();
  caller.security_level = 30;
  EXPECT_EQ(AsUnprivileged([] { WritePcboardSys(); }), 70);
  EXPECT_EQ(ReadFile("pcboard.sys"), sys);
  EXPECT_EQ(ReadFile("main/users"), users);
  EXPECT_EQ(Entries(), (std::set<std::string>{"main", "pcboard.dat", "pcboard.sys"}));
}

TEST_F(PcboardSysTest, AFullDiskLeavesEveryHostFileAsItWas) {
  SmallDisk disk(dir + "/disk");
  if (!disk.mounted()) GTEST_SKIP() << "a small filesystem needs root and mount namespaces";
  WriteFile("disk/pcboard.sys", PcboardSys());
  WriteFile("disk/pcboard.dat", PcboardDat(dir + "/disk/users"));
  WriteFile("disk/users", UserFile());
  caller.drop_file_path = UpperCase(dir) + "/DISK/PCBOARD.SYS";
  ReadPcboardSys();
  QuitAtOnce();
  // The new level belongs in the user file and the minutes in PCBOARD.SYS, so this write-back
  // spans two files and must fail as a whole.
  caller.security_level = 30;
  // The disk is filled only after the host files are written and read, so the write-back is the
  // step that runs out of space.
  disk.Fill();
  Raised e = Expect([] { WritePcboardSys(); });
  EXPECT_EQ(e.number, 61);
  EXPECT_EQ(ReadFile("disk/pcboard.sys"), PcboardSys());
  EXPECT_EQ(ReadFile("disk/users"), UserFile()) << "the level is not written without the minutes";
  EXPECT_EQ(Entries("disk"), (std::set<std::string>{"filler", "pcboard.dat", "pcboard.sys", "users"}));
}

TEST_F(PcboardSysTest, LevelKeysStopAtTheEndsOfTheUserFileByte) {
  struct Case {
    const char* name;
    int level;
    uint16_t key;
  };
  const Case cases[] = {{"255 and Right", 255, 0x4D00}, {"0 and Left", 0, 0x4B00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string users = UserFile();
    Put(users, (kCallerRecord - 1) * 400 + 107, Byte(c.level));
    WriteHostFiles();
    WriteFile("main/users", users);
    ReadPcboardSys();
    // Pressing the key twice at the limit must leave the level alone. If 255 became 256, the
    // writer would raise error 5 and the minutes would not be written back.
    FindSysopKey(c.key)->action();
    FindSysopKey(c.key)->action();
    EXPECT_EQ(caller.security_level, c.level);
    QuitAtOnce();
    WritePcboardSys();
    std::string after = ReadFile("main/users");
    // Plain char may be signed, in which case the stored byte 255 would compare as -1 without the
    // cast.
    EXPECT_EQ(static_cast<uint8_t>(after[(kCallerRecord - 1) * 400 + 107]), c.level);
    EXPECT_EQ(ReadFile("pcboard.sys").substr(109, 2), I16(caller.minutes_left)) << "the minutes go back";
  }
}

}  // namespace
}  // namespace kestrel::pcbtest
