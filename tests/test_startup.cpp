// Framework start-up as a table over command tails and configuration files: the
// options, the local set-up, the environment tokens, the reader chosen by the
// drop file's name, the failure screens, and the configuration file left open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/helpers.h"
#include "framework/startup.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "platform/system/system.h"
#include "screen/display.h"
#include "support/fakes.h"
#include "support/framework_test.h"

namespace kestrel {
namespace {

using testing::KestrelTest;
using testing::ProgramEnded;
using testing::EndCode;
using testing::RowText;
using testing::ScreenShows;

// Every entry gets its own CR LF, the last one too, so an empty string becomes an empty line and
// 52 strings make a file of 52 lines.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// A DOOR.SYS with the port, the speed and the caller's name; every other line empty.
std::string DoorSys(const std::string& port, const std::string& name = "JOHN Q SMITH") {
  // Indices count from 0: the name at index 9 is the tenth line of the file, and the 60 at index
  // 18 is the nineteenth, the minutes left.
  std::vector<std::string> lines(52);
  lines[0] = port;
  lines[1] = "19200";
  lines[9] = name;
  lines[18] = "60";
  return Lines(lines);
}

class StartupTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    setenv("KESTREL_CONSOLE", "none", 1);
    // A value inherited from the shell that runs the tests would be put into the drop file paths
    // or give an interrupt line, and change the results.
    for (const char* name : {"IRQ", "PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID"}) unsetenv(name);
    for (int port = 1; port <= 15; ++port) unsetenv(("KESTREL_COM" + std::to_string(port)).c_str());
    clock.SetTime(12, 0, 0);
    fw.door_name = "Tarnwick";
    fw.door_version = " v1.0 ";
  }
  void TearDown() override {
    // A remote start that returns leaves DOOR.CFG open, so it is closed before the base fixture is
    // taken down.
    CloseConfigFile();
    KestrelTest::TearDown();
  }

  // Starts the framework on `tail`: -1 when it returns, else the exit code.
  int Start(const std::string& tail) {
    SetProgramArguments(tail);
    return EndCode([] { StartFramework(); });
  }

  // The first four lines are the drop file path, the board name and the sysop's first and last
  // name. The blanks around them are there to be trimmed: the tests expect "My Board" and "John
  // Doe". Entries in `more` follow from the fifth line on.
  void WriteConfig(const std::string& drop_path, std::vector<std::string> more = {}) {
    std::vector<std::string> lines = {drop_path, "  My Board  ", " John ", " Doe "};
    lines.insert(lines.end(), more.begin(), more.end());
    WriteFile("DOOR.CFG", Lines(lines));
  }

  // A fresh program between the cases of one table.
  void Restart() {
    CloseConfigFile();
    testing::ResetEverything();
    auto scripted = std::make_unique<testing::ScriptedLink>();
    // The driver takes over the scripted link, so the plain pointer is taken before the move,
    // which leaves `scripted` null. A new link also starts again with an open count of 0.
    link = scripted.get();
    UseLinkDriver(std::move(scripted));
    // An error file from the case before would answer this case's checks. DOOR.CFG is not removed
    // here, so a case that needs it absent has to do that itself.
    std::filesystem::remove("KESTRL.ERR");
    fw.door_name = "Tarnwick";
    fw.door_version = " v1.0 ";
  }
};

// No DOOR.CFG is written here: a local call has to start without one, even when the tail names it.
// The literal with code 19 is in two pieces because D is a hexadecimal digit and would otherwise
// be read as part of the escape.
TEST_F(StartupTest, LocalTailsAndTheirOptions) {
  struct Case {
    const char* tail;
    const char* irq_env;
    int16_t irq_line, fossil_mode;
  } cases[] = {
      {"LOCAL", nullptr, 0, 0},
      {"DOOR.CFG LOCAL", nullptr, 0, 0},
      {"door.cfg local", nullptr, 0, 0},
      {"LOCAL\x13" "DOOR.CFG", nullptr, 0, 0},  // code 19 separates words as a blank does
      {"DOOR.CFG /FD LOCAL", nullptr, 0, 1},
      {"DOOR.CFG /fd LOCAL", nullptr, 0, 1},
      {"DOOR.CFG /5 LOCAL", nullptr, 5, 0},
      {"DOOR.CFG /12 LOCAL", nullptr, 12, 0},
      {"DOOR.CFG /%IRQ% LOCAL", "7", 7, 0},
      {"DOOR.CFG %irq% LOCAL", "7", 7, 0},
      {"DOOR.CFG * LOCAL", nullptr, 0, 0},      // "*" is no option
      {"DOOR.CFG /FD /5 LOCAL", nullptr, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    Restart();
    // The variable is set for the rows that use the token and removed straight after the start, so
    // a row without it can't pick up the 7.
    if (c.irq_env) setenv("IRQ", c.irq_env, 1);
    EXPECT_EQ(Start(c.tail), -1);
    unsetenv("IRQ");
    EXPECT_EQ(fw.command_tail, UpperCase(c.tail));
    EXPECT_EQ(fw.irq_line, c.irq_line);
    EXPECT_EQ(fw.fossil_mode, c.fossil_mode);

    EXPECT_EQ(caller.local_mode, 1);
    EXPECT_EQ(caller.user_name, "SysOp");
    EXPECT_EQ(caller.first_name, "SysOp");
    EXPECT_EQ(fw.board_name, "Local");
    EXPECT_EQ(caller.time_left_entry, 999);
    EXPECT_EQ(caller.times_on, 1);
    EXPECT_EQ(caller.com_port, 1);
    EXPECT_EQ(caller.node_number, 1);
    EXPECT_EQ(caller.local_display, -1);
    EXPECT_EQ(caller.logon_time, "12:00");
    EXPECT_EQ(caller.logon_minute, 720);
    EXPECT_EQ(caller.last_call_date, "122226");
    EXPECT_EQ(caller.connect_speed, "LOCAL");
    EXPECT_EQ(caller.locked_speed, "LOCAL");
    EXPECT_EQ(caller.ansi_detected, -1);
    EXPECT_EQ(caller.ansi_mode, -1);
    EXPECT_EQ(caller.drop_file_kind, 0);
    EXPECT_EQ(caller.door_start_minute, 720);
    EXPECT_EQ(fw.last_key_time, 12 * 3600);
    EXPECT_FALSE(ConfigFileOpen());
    EXPECT_FALSE(LinkIsOpen());
    EXPECT_NE(RowText(24).find("SysOp"), std::string::npos);  // the status line
    EXPECT_EQ(caller.minutes_left, 999);
  }
}

// A path that holds the letters of an option is a path: the call stays remote,
// on the configured link, with no FOSSIL and no interrupt line.
TEST_F(StartupTest, OptionsInsideAPathAreNoOptions) {
  // The paths hold /local, /fd, LOCAL, %IRQ% and /5 as parts of a longer word, and none of them
  // may count. The /X5 added below is a word of its own, but no option either.
  for (const char* config : {"usr/local/bbs/door.cfg", "home/fdavis/door.cfg", "bbs/LOCAL/%IRQ%/5/door.cfg",
                             "local.cfg"}) {
    SCOPED_TRACE(config);
    Restart();
    WriteFile("DOOR.SYS", DoorSys("COM1:"));
    WriteFile(config, Lines({"DOOR.SYS", "Board", "John", "Doe"}));
    EXPECT_EQ(Start(std::string(config) + " /X5"), -1);
    EXPECT_EQ(caller.drop_file_kind, kDoorSys);
    EXPECT_EQ(caller.local_mode, 0);
    EXPECT_EQ(fw.fossil_mode, 0);
    EXPECT_EQ(fw.irq_line, 0);
    EXPECT_EQ(link->opens, 1);
  }
  // Option words come before the configuration file too.
  Restart();
  WriteFile("DOOR.SYS", DoorSys("COM1:"));
  WriteConfig("DOOR.SYS");
  EXPECT_EQ(Start("/5 DOOR.CFG"), -1);
  EXPECT_EQ(fw.irq_line, 5);
  EXPECT_EQ(caller.drop_file_kind, kDoorSys);
}

// The end of the path decides, without regard to case or to what stands before it:
// c:\bbs\node1door.sys goes to the DOOR.SYS reader. None of these files is written; the kind is
// set before the open fails, so it can still be checked after the run has ended.
TEST_F(StartupTest, ReaderChosenByTheEndOfTheDropFileName) {
  struct Case {
    const char* drop_path;
    int16_t kind;
  } cases[] = {
      {"C:\\PCB\\PCBOARD.SYS", kPcboardSys},  {"USERS.SYS", kUsersSys},
      {"DOOR.SYS", kDoorSys},                 {"c:\\bbs\\node1door.sys", kDoorSys},
      {"CALLINFO.BBS", kCallinfoBbs},         {"DORINFO1.DEF", kDorinfoDef},
      {"C:\\RA\\DORINFO2.DEF", kDorinfoDef},  {"SFDOORS.DAT", kSfdoorsDat},
      {"USERINFO.DAT", kDoorSys},             // the DOOR.SYS beside it first, and it is missing
      {"GTUSER.BBS", kGtuserBbs},             {"TRIBBS.SYS", kTribbsSys},
      {"/srv/bbs/node3/door32.sys", kDoor32Sys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drop_path);
    Restart();
    WriteConfig(c.drop_path);
    Start("DOOR.CFG");  // the missing drop file ends the run
    EXPECT_EQ(caller.drop_file_kind, c.kind);
    EXPECT_EQ(fw.board_name, "My Board");
    EXPECT_EQ(fw.cfg_sysop_name, "John Doe");
  }
}

// The DOOR.SYS beside it fills in the caller's name first, then the kind changes to kUserinfoDat
// and the absence of the second file ends the run with 1. In the table above the DOOR.SYS is
// missing as well, so the kind stops at kDoorSys.
TEST_F(StartupTest, UserinfoReadsTheDoorSysBesideItThenItself) {
  std::filesystem::create_directory("node");
  WriteFile("node/DOOR.SYS", DoorSys("COM1:"));
  WriteConfig("node/userinfo.dat");
  EXPECT_EQ(Start("DOOR.CFG"), 1);  // USERINFO.DAT itself is missing
  EXPECT_EQ(caller.drop_file_kind, kUserinfoDat);
  EXPECT_EQ(caller.drop_file_path, "NODE/USERINFO.DAT");
  EXPECT_EQ(caller.user_name, "JOHN Q SMITH");
}

// The second row shows that a token is replaced once: the other %PCBDIR% stays as text. In the
// third, blanks are trimmed, tokens match in lower case, and WCNODEID, which isn't set, becomes
// nothing. Configured text is raised to upper case, so door.sys ends as DOOR.SYS, while the values
// keep their own case.
TEST_F(StartupTest, DropFilePathTokensFromTheEnvironment) {
  struct Case {
    const char* line;
    std::vector<std::pair<const char*, const char*>> env;
    std::string path;
  } cases[] = {
      {"%PCBDIR%\\PCBOARD.SYS", {{"PCBDIR", "/srv/bbs/Node1"}}, "/srv/bbs/Node1\\PCBOARD.SYS"},
      {"%PCBDIR%\\%PCBDIR%\\PCBOARD.SYS", {{"PCBDIR", "/x"}}, "/x\\%PCBDIR%\\PCBOARD.SYS"},
      {"  %pcbdrive%%PCBDIR%\\%PCBNODE%\\%WCNODEID%door.sys ",
       {{"PCBDRIVE", "c:"}, {"PCBDIR", "\\pcb"}, {"PCBNODE", "3"}},
       "c:\\pcb\\3\\DOOR.SYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Restart();
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    WriteConfig(c.line);
    Start("DOOR.CFG");
    for (const auto& [name, value] : c.env) unsetenv(name);
    EXPECT_EQ(caller.drop_file_path, c.path);
  }
}

TEST_F(StartupTest, TheDropFileSpelledAsConfiguredWinsOverAnOldTwin) {
  std::filesystem::create_directory("node");
  WriteFile("node/door.sys", DoorSys("COM0:", "THE HOST'S CALLER"));
  WriteFile("node/DOOR.SYS", DoorSys("COM0:", "AN OLD CALLER"));  // the newer of the two
  // The file spelled as configured is made an hour older, so a rule that took the newest match
  // would read AN OLD CALLER and fail here.
  std::filesystem::last_write_time("node/door.sys",
                                   std::filesystem::last_write_time("node/DOOR.SYS") - std::chrono::hours(1));
  setenv("PCBDIR", "node", 1);
  WriteConfig("%pcbdir%/door.sys");
  Start("DOOR.CFG");
  unsetenv("PCBDIR");
  // The stored path has the upper-case name even though the lower-case file was read.
  EXPECT_EQ(caller.drop_file_path, "node/DOOR.SYS");
  EXPECT_EQ(caller.user_name, "THE HOST'S CALLER");
}

// The fifth line is the port and the sixth the node. A missing line or a 0 gives 1, and blanks
// around a number don't matter. GTUSER.BBS itself is not written, so both values are set before
// its absence ends the run.
TEST_F(StartupTest, GtuserPortAndNodeFromTheConfigurationFile) {
  struct Case {
    const char* name;
    std::vector<std::string> more;
    int16_t com_port, node_number;
  } cases[] = {
      {"four lines only", {}, 1, 1},
      {"both lines", {"3", "2"}, 3, 2},
      {"zeros become 1", {"0", "0"}, 1, 1},
      {"port only", {" 4 "}, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    WriteConfig("GTUSER.BBS", c.more);
    Start("DOOR.CFG");
    EXPECT_EQ(caller.com_port, c.com_port);
    EXPECT_EQ(caller.node_number, c.node_number);
  }
}

TEST_F(StartupTest, RemoteDoorSysLeavesTheConfigurationOpenAndTheLinkArmed) {
  WriteFile("DOOR.SYS", DoorSys("COM1:"));
  WriteConfig("DOOR.SYS", {"reserved", "door.log"});
  EXPECT_EQ(Start("DOOR.CFG"), -1);
  EXPECT_EQ(caller.drop_file_kind, kDoorSys);
  EXPECT_EQ(caller.local_mode, 0);
  EXPECT_EQ(caller.first_name, "JOHN");
  EXPECT_EQ(link->opens, 1);
  EXPECT_EQ(out.cursor_row, console::CursorRow());
  EXPECT_EQ(out.cursor_col, console::CursorCol());

  // The reads below need an open file, hence the ASSERT. The end is reported as soon as the last
  // line has been taken, without a further read that fails.
  ASSERT_TRUE(ConfigFileOpen());
  EXPECT_FALSE(ConfigFileAtEnd());
  EXPECT_EQ(ReadConfigLine(), "reserved");
  EXPECT_EQ(ReadConfigLine(), "door.log");
  EXPECT_TRUE(ConfigFileAtEnd());

  // The carrier trap is armed: a send into a dead line ends the call.
  link->carrier = false;
  // A lost call ends the program with 0, not with the 1 of a failed start.
  EXPECT_EQ(EndCode([] {
    SendToCaller("x");
    FlushCallerOutput();  // the write meets the dead line
  }), 0);
}

TEST_F(StartupTest, ReadingPastTheConfigurationIsError62) {
  WriteFile("DOOR.SYS", DoorSys("COM1:"));
  WriteConfig("DOOR.SYS");
  ASSERT_EQ(Start("DOOR.CFG"), -1);
  EXPECT_TRUE(ConfigFileAtEnd());
  // The file has four lines and start-up has taken them all, so one more read is trapped and ends
  // the run with 1.
  EXPECT_EQ(EndCode([] { ReadConfigLine(); }), 1);
  EXPECT_NE(ReadFile("KESTRL.ERR").find("ERROR #  62 "), std::string::npos);
}

// Here it is the port COM0: that makes the call local; the speed line holds 19200 as in the remote
// tests.
TEST_F(StartupTest, ADropFileWithSpeedLocalIsALocalCall) {
  WriteFile("DOOR.SYS", DoorSys("COM0:", "SYSOP"));
  WriteConfig("DOOR.SYS");
  EXPECT_EQ(Start("DOOR.CFG"), -1);
  EXPECT_EQ(caller.drop_file_kind, kDoorSys);
  EXPECT_EQ(caller.local_mode, 1);
  EXPECT_EQ(caller.first_name, "");
  EXPECT_EQ(link->opens, 0);
}

TEST_F(StartupTest, ALinkThatCannotOpenIsError68AndTheDropFileStays) {
  const std::string door_sys = DoorSys("COM1:");
  WriteFile("DOOR.SYS", door_sys);
  WriteConfig("DOOR.SYS");
  link->open_ok = false;
  EXPECT_EQ(Start("DOOR.CFG"), 1);
  // The 35 characters compared end with the first letter of the error's text, so the wording
  // behind it is left open.
  EXPECT_EQ(ReadFile("KESTRL.ERR").substr(0, 35), "Kestrel: ERROR #  68  in Line 21  O");
  EXPECT_EQ(ReadFile("DOOR.SYS"), door_sys);
}

TEST_F(StartupTest, ConfigurationFileMissingOrShortIsTrapped) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    const char* line;
  } cases[] = {
      {"missing", nullptr, "Kestrel: ERROR #  53  in Line 10 "},
      {"three lines", "DOOR.SYS\r\nBoard\r\nJohn\r\n", "Kestrel: ERROR #  62  in Line 10 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    std::filesystem::remove("DOOR.CFG");
    if (c.config) WriteFile("DOOR.CFG", c.config);
    EXPECT_EQ(Start("DOOR.CFG"), 1);
    EXPECT_EQ(ReadFile("KESTRL.ERR").rfind(c.line, 0), 0u);
  }
}

TEST_F(StartupTest, UnknownDropFileNameShowsTheThreeLinesAndEnds) {
  WriteConfig("C:\\BBS\\USER.DAT");
  int64_t before = clock.MonotonicMs();
  EXPECT_EQ(Start("DOOR.CFG"), 1);
  EXPECT_TRUE(ScreenShows("Configuration error!  You must specify the path to one of the following:"));
  EXPECT_TRUE(ScreenShows("USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,"));
  EXPECT_TRUE(ScreenShows("DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or TRIBBS.SYS"));
  EXPECT_GE(clock.MonotonicMs() - before, 2900);
  EXPECT_EQ(caller.drop_file_kind, 0);
  EXPECT_FALSE(std::filesystem::exists("KESTRL.ERR"));
  EXPECT_EQ(link->opens, 0);
}

TEST_F(StartupTest, EmptyTailDrawsTheBigErrorAndEnds) {
  for (const char* tail : {"", "   ", "/FD /7"}) {  // options name no file
    SCOPED_TRACE(std::string("[") + tail + "]");
    Restart();
    int64_t before = clock.MonotonicMs();
    EXPECT_EQ(Start(tail), 1);
    EXPECT_EQ(RowText(20).substr(19, 41), "No Configuration file has been specified!");
    int hashes = 0;
    // The big letters are drawn in # within rows 8 to 15 and columns 20 to 67. The count is a
    // floor, so their shape may change, but each # must have the same attribute.
    for (int row = 8; row <= 15; ++row)
      for (int col = 20; col <= 67; ++col)
        if (console::Screen().At(row, col).ch == '#') {
          ++hashes;
          EXPECT_EQ(console::Screen().At(row, col).attr, 207);
        }
    EXPECT_GT(hashes, 40);
    EXPECT_GE(clock.MonotonicMs() - before, 2900);
    EXPECT_FALSE(std::filesystem::exists("KESTRL.ERR"));
  }
}

TEST(IrqLineTest, FromTheTail) {
  // Set for the whole table, so the 0 for CFG/%IRQ% shows that a token inside a longer word isn't
  // read, and not that the variable was empty.
  setenv("IRQ", "9", 1);
  struct Case {
    const char* tail;
    int irq;
  } cases[] = {{"CFG /4", 4},     {"CFG /FD", 0},       {"CFG /%IRQ%", 9}, {"CFG %IRQ%", 9},
               {"CFG*", 0},       {"3*", 0},            {"CFG /", 0},      {"/", 0},
               {"CFG /7X", 0},    {"CFG /123", 12},     {"CFG /FD /5", 5}, {"/usr/local/5", 0},
               {"CFG/%IRQ%", 0},  {"/3 /4", 3}};
  // The first number wins, so "/3 /4" gives 3. Two digits are read at most, so /123 gives 12,
  // while a letter behind the digit, as in /7X, makes the word no option at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(IrqLineFromTail(c.tail), c.irq);
  }
  unsetenv("IRQ");
}

// The door's command words are the tail's other words, in the host's case, with
// the separators left where they were.
TEST(OptionWordsTest, TakenOutOfTheCommandWords) {
  // The blanks on both sides of a removed word stay: "cfg /fd 2" becomes "cfg", two blanks and
  // "2".
  struct Case {
    const char* tail;
    const char* words;
  } cases[] = {
      {"cfg /fd 2 Files/X.zip", "cfg  2 Files/X.zip"},
      {"Local.cfg LOCAL", "Local.cfg "},
      {"/usr/local/x.cfg /5\x13mysend.sh", "/usr/local/x.cfg \x13mysend.sh"},
      {"%irq% cfg /%IRQ%", " cfg "},
      {"/home/fdavis/door.cfg /FDX /5X", "/home/fdavis/door.cfg /FDX /5X"},
      // A first LOCAL holds the configuration file's place; a later one is no word.
      {"LOCAL 2 files/README.TXT", "LOCAL 2 files/README.TXT"},
      {"local /fd", "local "},
      {"/fd LOCAL x", "  x"},
      {"LOCAL local", "LOCAL "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    SetProgramArguments(c.tail);
    EXPECT_EQ(CommandWordsTail(), c.words);
  }
  // There is no fixture here to clear the stored tail, so it is emptied for whatever runs next.
  SetProgramArguments("");
}

}  // namespace
}  // namespace kestrel
