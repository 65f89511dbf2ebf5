// The door's own flow driven by scripted sysop keys on a local call and the
// hand-moved clock: the command words, the answers' numbers, the banner and the
// main menu, the file list and preview, the protocol menu and the driver run,
// auto-download, the catalogue's errors, the door's start-up decisions, and a
// menu loop that does not grow the stack.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "door/door.h"
#include "dropfiles/caller_record.h"
#include "framework/errorlog.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/system/errors.h"
#include "platform/system/system.h"
#include "support/door_harness.h"
#include "support/fakes.h"

namespace tarnwick {
namespace {

using kestrel::caller;
using kestrel::fw;
using kestrel::testing::KestrelTest;
using kestrel::testing::LinesOf;
using kestrel::testing::ProgramEnded;

// Reads cells `from` to `to`, both included and counted from 1, and cuts the blanks at the end
// only. Leading blanks stay, so "   A.TXT" proves that the name starts at column 4. On a blank row
// find_last_not_of gives npos, npos + 1 wraps to 0 and the result is "".
std::string RowText(int row, int from = 1, int to = 80) {
  std::string text;
  for (int col = from; col <= to; ++col) text += static_cast<char>(kestrel::console::ReadCell(row, col).ch);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The four lines of one file in the catalogue, in the order in which WriteCatalogue puts them out.
struct Entry {
  std::string name, desc_1, desc_2, path;
};

const char kMore[] = "More: Enter for the next page, # of file to download, [Q]uit:";
const char kNumber[] = "Enter # of file to download, [R]elist Files, or [Q]uit:";

// A local call as start-up leaves it, the door's trap in force and its log open.
class DoorTest : public KestrelTest {
 protected:
  // The base set-up runs first and the values here go on top of it. Tests that call a single step,
  // such as LoadCatalogue, skip the door's start-up and rely on these values instead.
  void SetUp() override {
    KestrelTest::SetUp();
    ResetDoorState();
    clock.SetTime(12, 0, 5);
    caller.local_mode = 1;
    caller.local_display = -1;
    caller.ansi_detected = -1;
    caller.ansi_mode = -1;
    caller.connect_speed = "LOCAL";
    caller.com_port = 1;
    caller.time_left_entry = 999;
    caller.minutes_left = 999;
    // Minute of the day: 12 * 60 = 720, in step with the clock set to 12:00:05 above.
    caller.door_start_minute = 720;
    caller.logon_minute = 720;
    fw.command_tail = "LOCAL";
    fw.door_name = "Tarnwick";
    fw.keyboard_timeout = 240;
    // The catalogue failure test counts on this trap: an error has to become a line in KESTRL.ERR
    // and exit code 1.
    kestrel::InstallDoorTrap();
    OpenDoorLog("door.log");
    // A driver that records the arguments it was given, one a line.
    WriteFile("rec.sh", "printf '%s\\n' \"$@\" > args.txt\n");
  }
  void TearDown() override {
    ResetDoorState();
    KestrelTest::TearDown();
  }

  // Writes a count and two lines per protocol, then a count and four lines per file, so an empty
  // catalogue is "0", "0". The counts always match the entries; tests that need a wrong count
  // write TARNWICK.DAT themselves.
  void WriteCatalogue(const std::vector<std::pair<std::string, std::string>>& protocols,
                      const std::vector<Entry>& files) {
    std::string text = std::to_string(protocols.size()) + "\r\n";
    for (const auto& [name, command] : protocols) text += name + "\r\n" + command + "\r\n";
    text += std::to_string(files.size()) + "\r\n";
    for (const Entry& e : files) text += e.name + "\r\n" + e.desc_1 + "\r\n" + e.desc_2 + "\r\n" + e.path + "\r\n";
    WriteFile("TARNWICK.DAT", text);
  }

  // Queues one key per character and then Enter; "" is Enter alone. The steps read from this queue
  // as they run, so every answer must be queued before the step that asks for it is called.
  void Answer(const std::string& text) {
    for (char c : text) keys.Press(std::string(1, c));
    keys.Press("\r");
  }

  // Runs the menu loop from `first` until the program ends; its exit code.
  int Run(Step first) {
    // The door's end reaches the test as a ProgramEnded exception, which lets the test process
    // live on and look at the screen and the logs. Code 0 is a normal quit, 1 an error.
    try {
      RunMenus(first);
    } catch (const ProgramEnded& e) {
      return e.code;
    }
  }

  std::vector<std::string> Log() { return LinesOf(ReadFile("door.log")); }
  std::string ErrorLog() { return ReadFile("KESTRL.ERR"); }
};

TEST(SplitCommandWordsTest, BlanksAndCode19SeparateAndTenWordsAtMost) {
  // The code 19 literal is written in pieces because a hex escape swallows every hex digit after
  // it: the "1" and the "F" of "Files" would both become part of the number.
  struct Case {
    const char* name;
    std::string tail;
    std::vector<std::string> words;
  } cases[] = {
      {"one word", "tarnwick.cfg", {"tarnwick.cfg"}},
      {"runs of blanks", "  cfg    1     files/a.txt  ", {"cfg", "1", "files/a.txt"}},
      {"code 19", "cfg\x13" "1\x13\x13" "Files/A.TXT", {"cfg", "1", "Files/A.TXT"}},
      {"empty", "", {}},
      {"eleven words", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12",
       {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from blank door state, so the check for empty slots at the end cannot depend on the
    // words of the case before.
    ResetDoorState();
    SplitCommandWords(c.tail);
    ASSERT_EQ(door.word_count, static_cast<int>(c.words.size()));
    // Command words are counted from 1, so expected word 0 sits in slot 1.
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(door.command_word[i + 1], c.words[i]);
    for (int i = door.word_count + 1; i <= kMaxCommandWords; ++i) EXPECT_TRUE(door.command_word[i].empty()) << i;
  }
}

TEST(SlotFromAnswerTest, LeadingNumberRoundedHalfToEvenAndOutsideSlotsIsZero) {
  struct Case {
    const char* answer;
    int slot;
  } cases[] = {{"2", 2},       {"2abc", 2},      {"2.5", 2}, {"3.5", 4}, {"  7", 7},
               {"26", 26},     {"9999", 9999},   {"abc", 0}, {"", 0},    {"-1", 0},
               {"10000", 0},   {"99999999999999999999", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(SlotFromAnswer(c.answer), c.slot);
  }
}

// The port is a number with a blank in front, and it follows the blank that separates the
// arguments: "LOCAL" + " " + " 1" makes two blanks. The log lines checked in other tests show the
// same spacing.
TEST_F(DoorTest, DriverCommandLineHasTwoBlanksBeforeThePortDigits) {
  EXPECT_EQ(DriverCommandLine("sz", "files/a"), "sz files/a LOCAL  1");
  caller.connect_speed = "2400";
  caller.com_port = 12;
  EXPECT_EQ(DriverCommandLine("sz -q", "files/a"), "sz -q files/a 2400  12");
  // A negative number has its sign where the others have the blank.
  EXPECT_EQ(NumberWithBlank(-3), "-3");
}

TEST_F(DoorTest, BannerBoxCarriesTheTitleOverItsTopEdgeAndTheMenuBelow) {
  WriteCatalogue({}, {});
  Answer("q");
  EXPECT_EQ(Run(Step::kShowBanner), 0);
  // The exit clears nothing on a local call, so the last menu is still there.
  const std::string top = RowText(3);
  // Columns 1 to 18 are blank, so the box starts at column 19, where the corner is checked below.
  EXPECT_EQ(top.substr(0, 18), std::string(18, ' '));
  EXPECT_NE(top.find("[Tarnwick v1.0]"), std::string::npos);
  EXPECT_EQ(kestrel::console::ReadCell(3, 19).ch, 0xDA);  // the corner before the title
  EXPECT_EQ(kestrel::console::ReadCell(8, 19).ch, 0xC0);  // the bottom edge
  EXPECT_EQ(kestrel::console::ReadCell(8, 59).ch, 0xD9);
  EXPECT_EQ(RowText(15), " Main Menu -");
  EXPECT_EQ(RowText(17), "  [S]ee Files for download  [Q]uit to the BBS");
  // Only columns 2 and 3 are read, which keeps the echo of the typed answer out of the comparison.
  EXPECT_EQ(RowText(19, 2, 3), ">");
}

// The whole answer has to be "s" in either case. Everything else ends the program just as "q"
// does, including a bare Enter and a word that merely starts with s.
TEST_F(DoorTest, MainMenuOpensTheListOnlyForS) {
  struct Case {
    const char* answer;
    bool lists;
  } cases[] = {{"s", true}, {"S", true}, {"", false}, {"q", false}, {"see", false}};
  WriteCatalogue({}, {{"A.TXT", "first", "second", "files/a"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer '") + c.answer + "'");
    ResetDoorState();
    // The number of log lines is checked below, so each case needs a log without the lines of the
    // case before.
    std::remove("door.log");
    OpenDoorLog("door.log");
    Answer(c.answer);
    if (c.lists) {
      Answer("q");  // back from the list
      Answer("q");  // and out
    }
    EXPECT_EQ(Run(Step::kShowBanner), 0);
    std::vector<std::string> log = Log();
    // Must be an ASSERT: the lines below index the vector, which a failed run could leave empty.
    ASSERT_EQ(log.size(), c.lists ? 2u : 1u);
    if (c.lists) {
      EXPECT_EQ(log[0], "Viewed File List.");
    }
    EXPECT_EQ(log.back(), "Program ended at: 12-22-2026");
  }
}

// An entry takes a name row, a description row, a second one unless that text starts with "-", and
// a blank row. From row 2 the entries take 4, 3, 3, 4 and 4 rows, so the list ends at row 20. " -
// shown" is listed because its first character is a blank, and an empty second description still
// takes its row.
TEST_F(DoorTest, ListTakesThreeOrFourRowsPerEntryAndHidesDashDescriptions) {
  WriteCatalogue({}, {{"A.TXT", "a one", "a two", "files/a"},
                      {"B.TXT", "b one", "-", "files/b"},
                      {"C.TXT", "c one", "-hidden too", "files/c"},
                      {"D.TXT", "d one", " - shown", "files/d"},
                      {"E.TXT", "e one", "", "files/e"}});
  EXPECT_EQ(LoadCatalogue(), Step::kSelectFile);
  const std::vector<std::pair<int, std::string>> rows = {
      {2, "[ 1] A.TXT"}, {3, "a one"}, {4, "a two"}, {5, ""},      {6, "[ 2] B.TXT"},
      {7, "b one"},      {8, ""},      {9, "[ 3] C.TXT"},          {10, "c one"},
      {11, ""},          {12, "[ 4] D.TXT"}, {13, "d one"},        {14, " - shown"},
      {16, "[ 5] E.TXT"}, {17, "e one"}, {18, ""}};
  for (const auto& [row, text] : rows) {
    SCOPED_TRACE(row);
    EXPECT_EQ(RowText(row), text);
  }
  EXPECT_EQ(door.row, 20);  // where the list ends: the number prompt follows
  // The dash hides the text in the list only; the table keeps it, and the preview shows it.
  EXPECT_EQ(door.file_desc_2[2], "-");
  EXPECT_EQ(door.file_path[5], "files/e");
}

// Lines wider than the row end at column 80 on the screen, so none runs onto
// the row under it; the tables keep them whole for the driver.
TEST_F(DoorTest, WideLinesAreCutAtColumn80) {
  const std::string name(100, 'N'), desc(90, 'd'), path = "files/" + std::string(90, 'p');
  WriteCatalogue({}, {{name, desc, "-", path}});
  LoadCatalogue();
  EXPECT_EQ(RowText(2), "[ 1] " + std::string(75, 'N'));
  EXPECT_EQ(RowText(3), std::string(80, 'd'));
  EXPECT_EQ(RowText(4), "");
  Answer("1");
  Answer("y");
  EXPECT_EQ(SelectFile(), Step::kChooseProtocol);
  EXPECT_EQ(RowText(8), "   " + std::string(77, 'N'));
  EXPECT_EQ(RowText(9), "   " + std::string(77, 'd'));
  EXPECT_EQ(RowText(11), "   " + path.substr(0, 77));
  EXPECT_EQ(RowText(12), "");
  EXPECT_EQ(door.file_path[1], path);
}

TEST_F(DoorTest, EmptyCatalogueGoesStraightToTheNumberPrompt) {
  WriteCatalogue({}, {});
  EXPECT_EQ(LoadCatalogue(), Step::kSelectFile);
  Answer("q");
  EXPECT_EQ(SelectFile(), Step::kShowBanner);
  // The line ended at the row counter (2) puts the prompt on the row after it.
  EXPECT_EQ(RowText(2), "");
  EXPECT_EQ(RowText(3), "Enter # of file to download, [R]elist Files, or [Q]uit: q");
}

// The entry fills rows 2 and 3 and a blank row 4, so the row counter stands at 5, the prompt comes
// on row 6 and the preview starts at row 8. After a "n" the number is asked for again, which is
// why the answers come in pairs.
TEST_F(DoorTest, EachNoMovesThePreviewTwoColumnsRight) {
  WriteCatalogue({}, {{"A.TXT", "a one", "-", "files/a"}});
  LoadCatalogue();
  Answer("1");
  Answer("n");
  Answer("1");
  Answer("y");
  EXPECT_EQ(SelectFile(), Step::kChooseProtocol);
  EXPECT_EQ(door.chosen_file, 1);
  // The first preview at column 4, rows 8-12; it shows the "-" and the path.
  EXPECT_EQ(RowText(8), "   A.TXT");
  EXPECT_EQ(RowText(9), "   a one");
  EXPECT_EQ(RowText(10), "   -");
  EXPECT_EQ(RowText(11), "   files/a");
  // The second at column 6, rows 16-20.
  EXPECT_EQ(RowText(16), "     A.TXT");
  EXPECT_EQ(RowText(19), "     files/a");
}

// n entries of three rows each: F1, F2 ... with "d1", "d2" ... under them.
std::vector<Entry> ThreeRowEntries(int n) {
  std::vector<Entry> files;
  // A string, not a literal, before +: g++ 12 warns falsely (-Wrestrict) of a literal + a temporary.
  for (int i = 1; i <= n; ++i)
    files.push_back({std::string("F") + std::to_string(i), std::string("d") + std::to_string(i), "-",
                     std::string("p/") + std::to_string(i)});
  return files;
}


// Rows 1 to 23 of the console as they should be: entries `first` to `last` of
// ThreeRowEntries from row 2, then `prompt` (with its echo) on `prompt_row`.
std::vector<std::string> PageRows(int first, int last, int prompt_row, const std::string& prompt) {
  std::vector<std::string> rows(24);
  int row = 2;
  for (int i = first; i <= last; ++i, row += 3) {
    // A string, not a literal, before +: g++ 12 warns falsely (-Wrestrict) of a literal + a temporary.
    rows[static_cast<size_t>(row)] = std::string("[ ") + std::to_string(i) + "] F" + std::to_string(i);
    rows[static_cast<size_t>(row) + 1] = std::string("d") + std::to_string(i);
  }
  rows[static_cast<size_t>(prompt_row)] = prompt;
  return rows;
}

void ExpectScreen(const std::vector<std::string>& rows) {
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(RowText(row), rows[static_cast<size_t>(row)]) << "row " << row;
}

// A number that names no entry of the catalogue now loaded is refused in one
// line under the prompt, and the prompt is asked again under it: no preview,
// no slot read, nothing offered for a transfer.
TEST_F(DoorTest, NumbersWithNoEntryAreRefusedAndThePromptAskedAgain) {
  WriteCatalogue({}, {{"A.TXT", "a one", "-", "files/a"}, {"B.TXT", "b two", "-", "files/b"}});
  struct Case {
    const char* answer;
    const char* shown;
  } cases[] = {{"0", "0"},   {"-1", "-1"},       {"3", "3"},        {"31", "31"}, {"2.6", "3"},
               {"zz", "0"},  {"", "0"},          {"10000", "10000"}, {"-0.4", "0"},
               {"99999999999999", "99999999999999"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer '") + c.answer + "'");
    LoadCatalogue();
    Answer(c.answer);
    Answer("q");
    EXPECT_EQ(SelectFile(), Step::kShowBanner);
    // The list on rows 2-7, the prompt on 9, the refusal under it, the prompt again.
    const std::string asked = std::string(kNumber) + " " + c.answer;
    EXPECT_EQ(RowText(9), asked.substr(0, asked.find_last_not_of(' ') + 1));
    EXPECT_EQ(RowText(10), std::string("No file number ") + c.shown + ".");
    EXPECT_EQ(kestrel::console::ReadCell(10, 1).attr, 0x0C);
    EXPECT_EQ(RowText(11), std::string(kNumber) + " q");
    EXPECT_EQ(RowText(12), "");
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(RowText(row).find("Is this"), std::string::npos) << row;
  }
  EXPECT_EQ(door.file_name.size(), 3u);  // no slot was made for a number asked

  // An entry the sysop has removed since: the shorter list's slot 2 is refused.
  WriteCatalogue({}, {{"NEW.TXT", "new", "-", "files/new"}});
  LoadCatalogue();
  Answer("2");
  Answer("1");
  Answer("y");
  EXPECT_EQ(SelectFile(), Step::kChooseProtocol);
  EXPECT_EQ(door.chosen_file, 1);
  EXPECT_EQ(RowText(7), "No file number 2.");
}

// Refused at the More prompt of a full page, the line would go on row 23 and
// the prompt past it: both start a cleared screen, and Enter still lists the
// next page. In the whole menu loop a refused number runs no driver.
TEST_F(DoorTest, ARefusedNumberAtTheMorePromptAndInTheMenuLoop) {
  WriteCatalogue({{"Recorder", "sh rec.sh"}}, ThreeRowEntries(26));
  LoadCatalogue();
  Answer("99");
  Answer("");
  Answer("q");
  EXPECT_EQ(SelectFile(), Step::kShowBanner);
  ExpectScreen(PageRows(8, 14, 22, std::string(kMore) + " q"));

  LoadCatalogue();
  Answer("0");
  Answer("q");
  EXPECT_EQ(SelectFile(), Step::kShowBanner);
  std::vector<std::string> rows(24);
  rows[2] = "No file number 0.";
  rows[3] = std::string(kMore) + " q";
  ExpectScreen(rows);

  for (const char* answer : {"27", "y", "q", "q"}) Answer(answer);
  EXPECT_EQ(Run(Step::kLoadCatalogue), 0);
  EXPECT_EQ(ReadFile("args.txt"), "");
  for (const std::string& line : Log()) EXPECT_EQ(line.find("rec.sh"), std::string::npos) << "a command line logged";
}

TEST_F(DoorTest, ReloadReadsTheFileAgainAndKeepsOlderSlots) {
  WriteCatalogue({}, {{"A.TXT", "a", "-", "files/a"}, {"B.TXT", "b", "-", "files/b"}, {"C.TXT", "c", "-", "files/c"}});
  LoadCatalogue();
  WriteCatalogue({}, {{"NEW.TXT", "new", "-", "files/new"}});
  Answer("r");
  EXPECT_EQ(SelectFile(), Step::kLoadCatalogue);
  EXPECT_EQ(LoadCatalogue(), Step::kSelectFile);
  EXPECT_EQ(RowText(2), "[ 1] NEW.TXT");
  EXPECT_EQ(RowText(5), "");  // the old entry 2 is not listed
  Answer("3");
  Answer("q");
  EXPECT_EQ(SelectFile(), Step::kShowBanner);
  EXPECT_EQ(RowText(7), "No file number 3.");  // the slot is kept but no longer offered
  EXPECT_EQ(door.file_path[3], "files/c");
  EXPECT_EQ(Log(), (std::vector<std::string>{"Viewed File List.", "Viewed File List."}));
}

// A list longer than a screen stops under the last entry that fits at a More
// prompt of its own; Enter, an empty answer or the time-out's "-1" go on with
// the next entry at row 2, and after the last page the number prompt follows.
TEST_F(DoorTest, ListLongerThanAScreenPages) {
  WriteCatalogue({}, ThreeRowEntries(26));
  EXPECT_EQ(LoadCatalogue(), Step::kSelectFile);
  ExpectScreen(PageRows(1, 7, 22, ""));  // the prompt is not asked yet
  for (const char* answer : {"", "-1", ""}) Answer(answer);
  Answer("q");
  EXPECT_EQ(SelectFile(), Step::kShowBanner);
  // Pages 1-7, 8-14, 15-21 each end in the More prompt on the gap row 22; the
  // last page, 22-26, ends in the number prompt, as a list that fits does.
  ExpectScreen(PageRows(22, 26, 18, std::string(kNumber) + " q"));
  EXPECT_EQ(kestrel::console::ReadCell(18, 1).attr, 0x0B);
}

TEST_F(DoorTest, MorePromptAnswers) {
  WriteCatalogue({}, ThreeRowEntries(26));
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    Step step;
  } cases[] = {
      {"q", {"q"}, Step::kShowBanner},
      {"R on the second page", {"", "R"}, Step::kLoadCatalogue},
      {"a number confirmed", {"12", "y"}, Step::kChooseProtocol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadCatalogue();
    for (const std::string& a : c.answers) Answer(a);
    EXPECT_EQ(SelectFile(), c.step);
    if (c.step == Step::kChooseProtocol) {
      EXPECT_EQ(door.chosen_file, 12);
    } else {
      EXPECT_EQ(RowText(22), std::string(kMore) + " " + c.answers.back());
    }
  }
}

// A number at the More prompt goes to its entry's preview, on a cleared screen
// because it would pass the last row; "N" comes back to the More prompt under
// it, and Enter lists the page that was next.
TEST_F(DoorTest, NumberAtTheMorePromptPreviewsAndComesBack) {
  WriteCatalogue({}, ThreeRowEntries(26));
  LoadCatalogue();
  Answer("12");
  Answer("n");
  Answer("q");
  EXPECT_EQ(SelectFile(), Step::kShowBanner);
  std::vector<std::string> preview(24);
  preview[2] = "   F12";
  preview[3] = "   d12";
  preview[4] = "   -";
  preview[5] = "   p/12";
  preview[7] = "Is this the correct file(Y/N): n";
  preview[8] = std::string(kMore) + " q";
  ExpectScreen(preview);

  LoadCatalogue();
  Answer("12");
  Answer("n");
  Answer("");
  Answer("q");
  EXPECT_EQ(SelectFile(), Step::kShowBanner);
  ExpectScreen(PageRows(8, 14, 22, std::string(kMore) + " q"));
}

TEST_F(DoorTest, CatalogueOf9999FilesLoadsAndPagesToItsLastEntry) {
  WriteCatalogue({}, ThreeRowEntries(kMaxFiles));
  EXPECT_EQ(LoadCatalogue(), Step::kSelectFile);
  ExpectScreen(PageRows(1, 7, 22, ""));
  EXPECT_EQ(door.file_path[kMaxFiles], "p/9999");
  // 9,999 = 1,428 pages of 7 and a last one of 3, where the number text is wider.
  for (int page = 1; page <= 1428; ++page) Answer("");
  Answer("q");
  EXPECT_EQ(SelectFile(), Step::kShowBanner);
  EXPECT_EQ(RowText(2), "[ 9997] F9997");
  EXPECT_EQ(RowText(8), "[ 9999] F9999");
  EXPECT_EQ(RowText(9), "d9999");
  EXPECT_EQ(RowText(12), std::string(kNumber) + " q");
  // A shorter reload lists only its own entries and keeps the higher slots.
  WriteCatalogue({}, ThreeRowEntries(2));
  LoadCatalogue();
  EXPECT_EQ(door.file_count, 2);
  EXPECT_EQ(door.file_name[kMaxFiles], "F9999");
}

// Every list shows the catalogue as it is on disk at that moment, whatever the
// change between two lists: even one that keeps the size and the second of the
// modification time, or only the case of the name.
TEST_F(DoorTest, EachListShowsTheCatalogueAsItIsOnDiskNow) {
  // A time long past, so the file counts as settled when first read.
  auto set_time = [](const char* name, long nanoseconds) {
    timespec times[2] = {{1577836800, nanoseconds}, {1577836800, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> change;  // between the two lists
    const char* second_list;       // row 2 of the second list
  } cases[] = {
      {"rewritten, same size, same second",
       [&] {
         WriteCatalogue({}, {{"OMEGA.TXT", "o", "-", "files/o"}});
         set_time("TARNWICK.DAT", 200000000);
       },
       "[ 1] OMEGA.TXT"},
      {"replaced by another file of the same size and time",
       [&] {
         WriteFile("new.dat", "0\r\n1\r\nOMEGA.TXT\r\no\r\n-\r\nfiles/o\r\n");
         set_time("new.dat", 100000000);
         ASSERT_EQ(std::rename("new.dat", "TARNWICK.DAT"), 0);
       },
       "[ 1] OMEGA.TXT"},
      {"renamed to another case", [] { ASSERT_EQ(std::rename("TARNWICK.DAT", "tarnwick.dat"), 0); },
       "[ 1] ALPHA.TXT"},
      {"renamed to another case and rewritten",
       [&] {
         ASSERT_EQ(std::rename("TARNWICK.DAT", "Tarnwick.Dat"), 0);
         WriteFile("Tarnwick.Dat", "0\r\n1\r\nOMEGA.TXT\r\no\r\n-\r\nfiles/o\r\n");
         set_time("Tarnwick.Dat", 100000000);
       },
       "[ 1] OMEGA.TXT"},
      {"unchanged", [] {}, "[ 1] ALPHA.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* old : {"tarnwick.dat", "Tarnwick.Dat"}) std::remove(old);
    WriteCatalogue({}, {{"ALPHA.TXT", "a", "-", "files/a"}});
    set_time("TARNWICK.DAT", 100000000);
    // Past the moment in which a change may leave no mark on the file's
    // times: the second list must tell the change from the status alone.
    usleep(150 * 1000);
    LoadCatalogue();
    ASSERT_EQ(RowText(2), "[ 1] ALPHA.TXT");
    c.change();
    LoadCatalogue();
    EXPECT_EQ(RowText(2), c.second_list);
    EXPECT_EQ(door.file_path[1], c.second_list == std::string("[ 1] OMEGA.TXT") ? "files/o" : "files/a");
  }
}

// A catalogue found under another case is taken only while no file spelled as
// the door asks stands beside it.
TEST_F(DoorTest, ACatalogueSpelledAsAskedComingBesideATwinIsTheOneListed) {
  WriteFile("tarnwick.dat", "0\r\n1\r\nALPHA.TXT\r\na\r\n-\r\nfiles/a\r\n");
  usleep(150 * 1000);  // past the moment in which a change may leave no mark
  LoadCatalogue();
  ASSERT_EQ(RowText(2), "[ 1] ALPHA.TXT");
  WriteFile("TARNWICK.DAT", "0\r\n1\r\nOMEGA.TXT\r\no\r\n-\r\nfiles/o\r\n");
  LoadCatalogue();
  EXPECT_EQ(RowText(2), "[ 1] OMEGA.TXT");
}

TEST_F(DoorTest, ACatalogueGoneSinceTheLastListIsError53) {
  WriteCatalogue({}, {{"ALPHA.TXT", "a", "-", "files/a"}});
  LoadCatalogue();
  std::remove("TARNWICK.DAT");
  keys.Press("r");
  keys.Press("\r");
  EXPECT_EQ(Run(Step::kSelectFile), 1);
  EXPECT_NE(ErrorLog().find("ERROR #  53  in Line 8 "), std::string::npos) << ErrorLog();
}

TEST_F(DoorTest, CountLinesReadAsNumbers) {
  struct Case {
    const char* name;
    std::string count;
    int files;
  } cases[] = {{"text after the number", "2 files", 2}, {"fraction", "1.5", 2}, {"negative", "-3", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("TARNWICK.DAT", "0\r\n" + c.count + "\r\nA\r\na\r\n-\r\nfa\r\nB\r\nb\r\n-\r\nfb\r\n");
    LoadCatalogue();
    EXPECT_EQ(door.file_count, c.files);
    EXPECT_EQ(RowText(2), c.files > 0 ? "[ 1] A" : "");
  }
}

// Every failure while the catalogue is read ends the program through the error
// log, at the numbered point of the step that failed.
TEST_F(DoorTest, CatalogueFailuresEndInTheErrorLog) {
  std::string protocols11 = "11\r\n";
  for (int i = 0; i < 11; ++i) protocols11 += "P\r\ncmd\r\n";
  struct Case {
    const char* name;
    const char* catalogue;  // nullptr: no file at all
    std::string rest;
    std::vector<std::string> answers;  // after the main menu's "s"
    std::string expected;
  } cases[] = {
      {"missing", nullptr, "", {}, "Kestrel: ERROR #  53  in Line 8  ON 12-22-2026 AT 12:00:"},
      {"ends early", "0\r\n2\r\nA\r\na\r\n-\r\nfa\r\nB\r\n", "", {}, "ERROR #  62  in Line 8 "},
      {"a file count without a number", "0\r\nnone\r\n", "", {}, "ERROR #  62  in Line 8 "},
      {"an empty file count", "0\r\n\r\n", "", {}, "ERROR #  62  in Line 8 "},
      {"10000 files", "0\r\n10000\r\n", "", {}, "ERROR #  62  in Line 8 "},
      {"11 protocols in the menu", "", protocols11 + "1\r\nA\r\na\r\n-\r\nfa\r\n", {"1", "y"},
       "ERROR #  9  in Line 5 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("KESTRL.ERR");
    std::remove("TARNWICK.DAT");
    if (c.catalogue != nullptr) WriteFile("TARNWICK.DAT", c.catalogue + c.rest);
    keys.keys.clear();
    Answer("s");
    for (const std::string& a : c.answers) Answer(a);
    EXPECT_EQ(Run(Step::kShowBanner), 1);
    std::vector<std::string> lines = LinesOf(ErrorLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
    kestrel::ResetErrors();  // the next case is a fresh program
    kestrel::InstallDoorTrap();
    OpenDoorLog("door.log");
  }
}

TEST_F(DoorTest, ProtocolAnswerRunsTheDriverWithItsArgumentsOrNothing) {
  struct Case {
    const char* answer;
    bool runs;
    std::string notice;
    std::string logged;
  } cases[] = {
      {"1", true, "Ready to send A.TXT using Recorder", "sh rec.sh files/a LOCAL  1"},
      {"", false, "Ready to send A.TXT using", " files/a LOCAL  1"},
      {"7", false, "Ready to send A.TXT using", " files/a LOCAL  1"},
      {"-1", false, "Ready to send A.TXT using", " files/a LOCAL  1"},
  };
  WriteCatalogue({{"Recorder", "sh rec.sh"}}, {{"A.TXT", "a", "-", "files/a"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer '") + c.answer + "'");
    std::remove("args.txt");
    LoadCatalogue();
    Answer("1");
    Answer("y");
    ASSERT_EQ(SelectFile(), Step::kChooseProtocol);
    Answer(c.answer);
    Answer("");
    ASSERT_EQ(ChooseProtocol(), Step::kSendFile);
    EXPECT_EQ(RowText(15), "   [ 1] Recorder");
    EXPECT_EQ(SendFile(), Step::kShowBanner);
    EXPECT_EQ(ReadFile("args.txt"), c.runs ? "files/a\nLOCAL\n1\n" : "");
    // The notice at the column counter, not one past it. Under the preview and
    // the menu, "Enter to continue..." would pass row 23: the notice starts a
    // cleared screen, where a list's first entry would be.
    std::vector<std::string> rows(24);
    rows[2] = "  " + c.notice;
    rows[4] = "  Hit ^X several times to abort!";
    rows[7] = "  Enter to continue...";
    ExpectScreen(rows);
    EXPECT_EQ(Log().back(), c.logged);
  }
}

// A protocol menu whose prompt would pass row 23 starts a cleared screen, the
// notice follows under it where it fits; under a preview that started a cleared
// screen itself, menu and notice follow on the rows after it as they always have.
TEST_F(DoorTest, NoScreenOfTheDownloadPassesRow23) {
  std::vector<std::pair<std::string, std::string>> ten;
  // A string, not a literal, before +: g++ 12 warns falsely (-Wrestrict) of a literal + a temporary.
  for (int i = 1; i <= 10; ++i) ten.push_back({std::string("P") + std::to_string(i), ""});
  WriteCatalogue(ten, {{"A.TXT", "a", "-", "files/a"}});
  LoadCatalogue();
  for (const char* answer : {"1", "y", "3", ""}) Answer(answer);
  ASSERT_EQ(SelectFile(), Step::kChooseProtocol);
  ASSERT_EQ(ChooseProtocol(), Step::kSendFile);
  EXPECT_EQ(SendFile(), Step::kShowBanner);
  std::vector<std::string> rows(24);
  for (int i = 1; i <= 10; ++i) rows[static_cast<size_t>(i) + 1] = "   " + NumberedLine(i, "P" + std::to_string(i));
  rows[13] = "Number of protocol to use or [Q]uit to main menu: 3";
  rows[15] = "  Ready to send A.TXT using P3";
  rows[17] = "  Hit ^X several times to abort!";
  rows[20] = "  Enter to continue...";
  ExpectScreen(rows);

  // Seven entries fill the rows to 22: the number prompt takes the last gap,
  // as a More prompt would, rather than scroll the first entry away.
  WriteCatalogue({{"P1", ""}, {"P2", ""}}, ThreeRowEntries(7));
  LoadCatalogue();
  Answer("q");
  EXPECT_EQ(SelectFile(), Step::kShowBanner);
  ExpectScreen(PageRows(1, 7, 22, std::string(kNumber) + " q"));
  // Two protocols under a preview on a cleared screen: nothing more is cleared.
  LoadCatalogue();
  for (const char* answer : {"7", "y", "2", ""}) Answer(answer);
  ASSERT_EQ(SelectFile(), Step::kChooseProtocol);
  ASSERT_EQ(ChooseProtocol(), Step::kSendFile);
  EXPECT_EQ(SendFile(), Step::kShowBanner);
  rows.assign(24, "");
  rows[2] = "   F7";
  rows[3] = "   d7";
  rows[4] = "   -";
  rows[5] = "   p/7";
  rows[7] = "Is this the correct file(Y/N): y";
  rows[9] = "   [ 1] P1";
  rows[10] = "   [ 2] P2";
  rows[12] = "Number of protocol to use or [Q]uit to main menu: 2";
  rows[14] = "  Ready to send F7 using P2";
  rows[16] = "  Hit ^X several times to abort!";
  rows[19] = "  Enter to continue...";
  ExpectScreen(rows);
}

TEST_F(DoorTest, ProtocolQuitGoesBackToTheBannerWithoutARun) {
  WriteCatalogue({{"Recorder", "sh rec.sh"}}, {{"A.TXT", "a", "-", "files/a"}});
  LoadCatalogue();
  Answer("1");
  Answer("y");
  Answer("q");
  ASSERT_EQ(SelectFile(), Step::kChooseProtocol);
  EXPECT_EQ(ChooseProtocol(), Step::kShowBanner);
  EXPECT_EQ(ReadFile("args.txt"), "");
  // The driver's command line is logged by the send step, which a quit never reaches.
  EXPECT_EQ(Log(), std::vector<std::string>{"Viewed File List."});
}

// A second word of one character picks a protocol by number, and "x" gives protocol 0. A longer
// word is itself the command; it gets only speed and port, and the third word is ignored. In the
// protocol form an empty path is still passed as an empty first argument, so speed and port keep
// their places.
TEST_F(DoorTest, AutoDownloadFormsRunOneTransferAndEnd) {
  WriteFile("cmd.sh", "printf '%s\\n' \"$@\" > args.txt\n");
  struct Case {
    const char* name;
    std::string word2, word3;
    std::string args;  // what the driver recorded
    std::string sent;
  } cases[] = {
      {"protocol form", "1", "files/a", "files/a\nLOCAL\n1\n", "files/a"},
      {"protocol form, no path", "1", "", "\nLOCAL\n1\n", ""},
      {"protocol 0 runs nothing", "x", "files/a", "", "files/a"},
      {"command form", "./cmd.sh", "ignored", "LOCAL\n1\n", "./cmd.sh"},
  };
  WriteCatalogue({{"Recorder", "sh rec.sh"}}, {});
  // This script is started by its own path, so it needs the execute bit; rec.sh is handed to sh
  // and does not.
  std::system("chmod +x cmd.sh");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("args.txt");
    ResetDoorState();
    std::remove("door.log");
    OpenDoorLog("door.log");
    try {
      AutoDownload(c.word2, c.word3);
    } catch (const ProgramEnded& e) {
      EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(ReadFile("args.txt"), c.args);
    // The last line proves that the program ended. Unlike a transfer from the menu, this one
    // leaves no driver command line in the log.
    EXPECT_EQ(Log(), (std::vector<std::string>{"Entered AutoDownload Mode.  Sent: " + c.sent, "Viewed File List.",
                                               "Program ended at: 12-22-2026"}));
    // The banner sits on row 8 here instead of row 3, which holds the notice.
    EXPECT_NE(RowText(8).find("[Tarnwick v1.0]"), std::string::npos);
    EXPECT_EQ(RowText(3), "AutoDownload Engaged - Please start your download now.");
  }
}

// The menu steps follow one another in a loop: the hundredth time round the
// menus runs at the same stack depth as the first.
class DepthRecordingKeys : public kestrel::KeySource {
 public:
  // Notes the address of its own stack frame whenever the next key is "s". The script uses that
  // letter only at the main menu, once a round, so `depths` gets one entry per round, each taken
  // at the same prompt. An empty queue gives "", meaning no key.
  std::string Read() override {
    if (keys.empty()) return "";
    const auto depth = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (keys.front() == "s") depths.push_back(depth);
    std::string k = keys.front();
    keys.pop_front();
    return k;
  }
  std::deque<std::string> keys;
  std::vector<uintptr_t> depths;
};

// The extended area's tagged files: every path in one run for a protocol whose
// command names them, one run a file for any other, a log line a file either way;
// a time that runs out during one file ends the call before the next.
TEST_F(DoorTest, ABatchRunsOnceOrOnceAFileAndEndsWhenTheTimeIsUp) {
  WriteFile("rec.sh", "printf '%s\\n' \"$@\" >> args.txt\n");
  WriteCatalogue({{"Recorder", "sh rec.sh"}, {"Batch", "sh rec.sh  %files% "}},
                 {{"A.TXT", "a", "-", "files/a"}, {"B.TXT", "b", "-", "files/b"}, {"C.TXT", "c", "-", "files/c"}});
  door.extended_area = true;
  // One file through the protocol that takes several: without the word that marks it.
  std::remove("args.txt");
  LoadCatalogue();
  door.chosen_file = 2;
  door.chosen_protocol = 2;
  Answer("");
  EXPECT_EQ(SendFile(), Step::kShowBanner);
  EXPECT_EQ(ReadFile("args.txt"), "files/b\nLOCAL\n1\n");
  EXPECT_EQ(Log().back(), "sh rec.sh files/b LOCAL  1");
  struct Case {
    int protocol;
    int16_t minutes;
    bool ends;
    std::string args;
    std::vector<std::string> logged;
  } cases[] = {
      {2, 999, false, "files/c\nfiles/a\nLOCAL\n1\n", {"sh rec.sh files/c LOCAL  1", "sh rec.sh files/a LOCAL  1"}},
      {1, 999, false, "files/c\nLOCAL\n1\nfiles/a\nLOCAL\n1\n",
       {"sh rec.sh files/c LOCAL  1", "sh rec.sh files/a LOCAL  1"}},
      {1, 1, true, "files/c\nLOCAL\n1\n", {"sh rec.sh files/c LOCAL  1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    std::remove("args.txt");
    std::remove("door.log");
    OpenDoorLog("door.log");
    LoadCatalogue();
    door.tagged = door.batch = {3, 1};
    door.chosen_protocol = c.protocol;
    caller.time_left_entry = c.minutes;
    if (c.ends) {
      EXPECT_EQ(Run(Step::kSendFile), 0);
    } else {
      Answer("");
      EXPECT_EQ(SendFile(), Step::kShowBanner);
    }
    EXPECT_EQ(ReadFile("args.txt"), c.args);
    std::vector<std::string> logged;
    for (const std::string& line : Log())
      if (line.rfind("sh rec.sh", 0) == 0) logged.push_back(line);
    EXPECT_EQ(logged, c.logged);
    EXPECT_TRUE(door.tagged.empty() && door.batch.empty());
  }
}

TEST_F(DoorTest, GoingRoundTheMenusDoesNotGrowTheStack) {
  WriteCatalogue({{"Recorder", ""}}, {{"A.TXT", "a", "-", "files/a"}});
  DepthRecordingKeys recorder;
  auto answer = [&recorder](const std::string& text) {
    for (char c : text) recorder.keys.push_back(std::string(1, c));
    recorder.keys.push_back("\r");
  };
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    answer("s");  // the list
    // Even rounds leave from the list and odd rounds go through the preview, the protocol menu and
    // the send step, so both ways back to the banner are covered.
    if (i % 2 == 0) {
      answer("q");  // straight back
    } else {
      answer("1");  // a file, protocol 0 (runs nothing) and the continue prompt
      answer("y");
      answer("");
      answer("");
    }
  }
  answer("q");
  kestrel::UseKeySource(&recorder);
  EXPECT_EQ(Run(Step::kShowBanner), 0);
  // The source is passed as a pointer and `recorder` is local to this test, so the fixture's keys
  // go back in before it is destroyed.
  kestrel::UseKeySource(&keys);
  ASSERT_EQ(recorder.depths.size(), static_cast<size_t>(kRounds));
  // The second entry follows one short round, the last follows 299 rounds, 149 of them with the
  // send step. If a step called the next one instead of returning it, the addresses would drift
  // apart.
  EXPECT_EQ(recorder.depths.front(), recorder.depths[1]);
  EXPECT_EQ(recorder.depths.front(), recorder.depths.back());
}

// The door's start-up from the command tail through the framework, on local calls.
class DoorStartTest : public DoorTest {
 protected:
  // Clears the caller values that DoorTest filled in, since here the start-up has to set them
  // itself from the command tail.
  void SetUp() override {
    DoorTest::SetUp();
    ResetDoorState();
    kestrel::ResetCallerRecord();
    setenv("KESTREL_CONSOLE", "none", 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the setting would otherwise carry over into
    // later tests.
    unsetenv("KESTREL_CONSOLE");
    DoorTest::TearDown();
  }
  int Start(const std::string& tail) {
    // Must come before RunDoor, which takes its command words from this tail.
    kestrel::SetProgramArguments(tail);
    try {
      RunDoor();
    } catch (const ProgramEnded& e) {
      return e.code;
    }
  }
};

TEST_F(DoorStartTest, LocalCallsFindTheirDoorLog) {
  const std::string cfg_lines = "DOOR.SYS\r\nBoard\r\nAda\r\nQuill\r\nreserved\r\n";
  struct Case {
    const char* name;
    std::string tail;
    std::string cfg_name, cfg;  // written when not empty
    std::string log_path;
    std::vector<std::string> log;
  } cases[] = {
      // LOCAL first is word 1, where the configuration file would be: the
      // (empty) alias line, and the log in the current directory.
      {"LOCAL alone", "LOCAL", "", "", "TARNWICK.LOG", {"", "", "", "Program ended at: 12-22-2026"}},
      {"lower case", "local", "", "", "TARNWICK.LOG", {"", "", "", "Program ended at: 12-22-2026"}},
      {"LOCAL before a file of that name", "LOCAL", "local", cfg_lines + "logs/door.log\r\n", "TARNWICK.LOG",
       {"", "", "", "Program ended at: 12-22-2026"}},
      // One word, the configuration file: its log, and the (empty) alias.
      {"a configuration file and LOCAL", "Local.cfg LOCAL", "Local.cfg", cfg_lines + "logs/door.log\r\n",
       "logs/door.log", {"", "", "", "Program ended at: 12-22-2026"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.cfg_name.empty()) WriteFile(c.cfg_name, c.cfg);
    if (c.log_path.find('/') != std::string::npos) WriteFile("logs/.keep", "");
    keys.keys.clear();
    Answer("q");
    EXPECT_EQ(Start(c.tail), 0);
    EXPECT_EQ(LinesOf(ReadFile(c.log_path)), c.log);
    std::remove(c.log_path.c_str());
    EXPECT_EQ(caller.ansi_mode, -1);
    kestrel::testing::ResetEverything();
    kestrel::UseKeySource(&keys);
    ResetDoorState();
  }
}

// The file stops after its fifth line, so reading the log path on the sixth runs past the end:
// error 62. No answer is queued because the menu is never reached.
TEST_F(DoorStartTest, ShortConfigurationOnALocalCallIsAnErrorBeforeTheDoorLog) {
  WriteFile("local.cfg", "DOOR.SYS\r\nBoard\r\nAda\r\nQuill\r\nreserved\r\n");
  EXPECT_EQ(Start("local.cfg LOCAL"), 1);
  EXPECT_NE(ErrorLog().find("Kestrel: ERROR #  62  in Line 0  ON "), std::string::npos) << ErrorLog();
}

}  // namespace
}  // namespace tarnwick
