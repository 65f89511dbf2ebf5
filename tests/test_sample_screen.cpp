// What an 80 x 25 ANSI caller sees, modelled from the bytes it receives: of a
// whole download with the sample catalogue and with catalogues whose screens
// fit under one another or start cleared ones, and of the list with its prompt
// alone (at most 22 rows).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/door_harness.h"
#include "support/telnet_connection.h"

namespace kestrel::testing {
namespace {

// The sample catalogue with every protocol command replaced by one that sends
// nothing, so the screen is the door's alone.
std::string SampleCatalogue() {
  std::ifstream f(std::string(TARNWICK_SOURCE_DIR) + "/examples/TARNWICK.DAT", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  const int protocols = lines.empty() ? 0 : std::stoi(lines[0]);
  for (int i = 1; i <= protocols; ++i) lines.at(static_cast<size_t>(2 * i)) = "sh quick.sh";
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::vector<std::string> ProtocolNames(const std::string& catalogue) {
  std::istringstream in(catalogue);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  for (int i = std::stoi(line); i > 0; --i) {
    std::getline(in, line);
    names.push_back(line.substr(0, line.size() - 1));
    std::getline(in, line);
  }
  return names;
}

// The row that shows exactly `text` (blanks at its ends aside), 0 when none does.
int RowShowing(const TextScreen& screen, const std::string& text) {
  for (int row = 1; row <= TextScreen::kRows; ++row)
    if (RowText(screen, row) == text) return row;
  return 0;
}

// Rows showing `texts` in order, each on a row of its own, on `screen`; the first
// on row `first` when that is not 0. Empty when they are, else what is wrong.
std::string InOrder(const TextScreen& screen, const std::vector<std::string>& texts, int first = 0) {
  int last = 0;
  for (const std::string& text : texts) {
    int row = 0;
    for (int r = last + 1; r <= TextScreen::kRows && row == 0; ++r)
      if (RowText(screen, r) == text) row = r;
    if (row == 0) return text + " not on a row of its own under the line before it";
    if (last == 0 && first != 0 && row != first) return text + " on row " + std::to_string(row);
    last = row;
  }
  return "";
}

std::string Shown(const TextScreen& screen) {
  std::string shown;
  for (int row = 1; row <= TextScreen::kRows; ++row) shown += RowText(screen, row) + "\n";
  return shown;
}

// Every screen of a download keeps each of its lines on a row of its own: the
// protocol menu under the confirmation while it fits, else from row 2 of a
// cleared screen; the notice and "Enter to continue..." likewise.
TEST(SampleScreen, NoLineOfTheDownloadLandsOnAnother) {
  using Protocols = std::vector<std::pair<std::string, std::string>>;
  Protocols many;
  for (const char* name : {"Zmodem", "Ymodem", "Xmodem", "Kermit", "Zmodem 8k", "Ymodem-G", "Xmodem-1k",
                           "Sealink", "Telink", "Puma"})
    many.push_back({name, "sh quick.sh"});
  const Protocols three(many.begin(), many.begin() + 3);
  const std::vector<std::string> two_lines = {"NOTES.TXT", "First line.", "Second line.", "files/notes.txt"};
  const std::vector<std::string> one_line = {"NOTES.TXT", "First line.", "-", "files/notes.txt"};
  struct Case {
    const char* name;
    std::string catalogue;
    std::string file_name;
    std::string answer;       // the number chosen
    bool menu_under_confirm;  // else on a cleared screen
    bool notice_under_menu;   // else on a cleared screen
  } cases[] = {
      {"the sample catalogue", SampleCatalogue(), "README.TXT", "1", true, false},
      {"four list rows and ten protocols", CatalogueText(many, {two_lines}), "NOTES.TXT", "1", false, true},
      {"a preview on a cleared screen and three protocols",
       CatalogueText(three, std::vector(7, one_line)), "NOTES.TXT", "7", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorCall call;
    call.files.Write("TARNWICK.DAT", c.catalogue);
    ASSERT_TRUE(call.ToMainMenu());
    ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
    ASSERT_TRUE(call.Answer(c.answer + "\r", kConfirmPrompt));
    ASSERT_TRUE(call.Answer("Y\r", kProtocolPrompt));
    const std::vector<std::string> names = ProtocolNames(c.catalogue);
    std::vector<std::string> menu;
    if (c.menu_under_confirm) menu.push_back(std::string(kConfirmPrompt) + "Y");
    for (size_t i = 0; i < names.size(); ++i) menu.push_back("[ " + std::to_string(i + 1) + "] " + names[i]);
    TextScreen screen = ScreenOf(call.caller.seen);
    EXPECT_EQ(InOrder(screen, menu, c.menu_under_confirm ? 0 : 2), "") << Shown(screen);

    ASSERT_TRUE(call.Answer("1\r", kContinuePrompt));
    screen = ScreenOf(call.caller.seen);
    std::vector<std::string> notice;
    std::string prompt = kProtocolPrompt;
    if (c.notice_under_menu) notice.push_back(prompt + "1");
    notice.push_back("Ready to send " + c.file_name + " using " + names[0]);
    notice.push_back("Hit ^X several times to abort!");
    notice.push_back(kContinuePrompt);
    EXPECT_EQ(InOrder(screen, notice, c.notice_under_menu ? 0 : 2), "") << Shown(screen);
    ASSERT_TRUE(call.Answer("\r", kMenuPrompt));
    ASSERT_TRUE(call.Answer("Q\r", "reloads."));
    EXPECT_EQ(call.door.Wait(10000), 0);
  }
}

// The list and its number prompt alone: up to 22 rows of entries (seven of three
// rows, five of four) leave the prompt a row of its own and are listed on one
// screen; one row more and the list pages (below).
TEST(SampleScreen, ListWithItsPromptFitsOrNot) {
  const std::vector<std::string> three_rows = {"NOTES.TXT", "First line.", "-", "files/notes.txt"};
  const std::vector<std::string> four_rows = {"NOTES.TXT", "First line.", "Second line.", "files/notes.txt"};
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> files;
    bool fits;
  } cases[] = {
      {"seven entries of three rows", std::vector(7, three_rows), true},
      {"five entries of four rows", std::vector(5, four_rows), true},
      {"22 rows: six of three rows and one of four",
       {three_rows, three_rows, three_rows, three_rows, three_rows, three_rows, four_rows}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorCall call;
    call.files.Write("TARNWICK.DAT", CatalogueText({{"Quick", "sh quick.sh"}}, c.files));
    ASSERT_TRUE(call.ToMainMenu());
    ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
    const TextScreen screen = ScreenOf(call.caller.seen);
    int row = 2;
    bool all_shown = true;
    for (size_t i = 0; i < c.files.size(); ++i) {
      all_shown = all_shown && RowText(screen, row) == "[ " + std::to_string(i + 1) + "] NOTES.TXT";
      row += c.files[i][2] == "-" ? 3 : 4;
    }
    // The last listed line is two rows above where the next entry would start.
    std::string prompt = kFilePrompt;
    prompt.pop_back();  // the row is read without its closing blank
    const int last_line = row - 2;
    EXPECT_EQ(all_shown && RowText(screen, last_line) != "" && RowShowing(screen, prompt) > last_line, c.fits);
    ASSERT_TRUE(call.Answer("Q\r", kMenuPrompt));
    ASSERT_TRUE(call.Answer("Q\r", "reloads."));
    EXPECT_EQ(call.door.Wait(10000), 0);
  }
}

const char kMorePrompt[] = "More: Enter for the next page, # of file to download, [Q]uit: ";

// Entries named and described by their number: four rows each when `four`.
std::vector<std::vector<std::string>> NumberedEntries(int n, bool four) {
  std::vector<std::vector<std::string>> files;
  for (int i = 1; i <= n; ++i) {
    const std::string k = std::to_string(i);
    files.push_back({"FILE" + k + ".ZIP", "About " + k + ".", four ? "More on " + k + "." : "-", "files/" + k});
  }
  return files;
}

// Rows 1 to 23 of the caller's screen as they should be: entries `first` to
// `last` from row 2, three or four rows each, then `prompt` on `prompt_row`.
std::vector<std::string> Page(int first, int last, bool four, int prompt_row, const std::string& prompt) {
  std::vector<std::string> rows(24);
  int row = 2;
  for (int i = first; i <= last; ++i) {
    const std::string k = std::to_string(i);
    rows[static_cast<size_t>(row++)] = "[ " + k + "] FILE" + k + ".ZIP";
    rows[static_cast<size_t>(row++)] = "About " + k + ".";
    if (four) rows[static_cast<size_t>(row++)] = "More on " + k + ".";
    ++row;
  }
  rows[static_cast<size_t>(prompt_row)] = prompt;
  return rows;
}

// The caller's screen since `from`, rows 1 to 23, against `rows`; row 24 and 25
// (the status line is the sysop's) stay blank for the caller.
void ExpectCallerScreen(const DoorCall& call, size_t from, const std::vector<std::string>& rows) {
  const TextScreen screen = ScreenOf(call.caller.seen.substr(from));
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(RowText(screen, row), row <= 23 ? rows[static_cast<size_t>(row)] : "") << "row " << row;
}

// What the caller's ANSI terminal shows of lists longer than one screen: pages
// that end in the More prompt under their last entry, in the number prompt's
// colours; a number there goes to the preview on a cleared screen; the last page
// ends in the number prompt, where a number past the count is refused.
TEST(SampleScreen, LongListsPage) {
  std::string more = kMorePrompt;
  more.pop_back();  // rows are read without their closing blank
  std::string number = kFilePrompt;
  number.pop_back();
  {
    SCOPED_TRACE("five entries of four rows: one screen, as a list that fits always was");
    DoorCall call;
    call.files.Write("TARNWICK.DAT", CatalogueText({{"Quick", "sh quick.sh"}}, NumberedEntries(5, true)));
    ASSERT_TRUE(call.ToMainMenu());
    const size_t from = call.caller.seen.size();
    ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
    ExpectCallerScreen(call, from, Page(1, 5, true, 23, number));
    ASSERT_TRUE(call.Answer("Q\r", kMenuPrompt));
    ASSERT_TRUE(call.Answer("Q\r", "reloads."));
    EXPECT_EQ(call.door.Wait(10000), 0);
  }
  {
    SCOPED_TRACE("six entries of four rows");
    DoorCall call;
    call.files.Write("TARNWICK.DAT", CatalogueText({{"Quick", "sh quick.sh"}}, NumberedEntries(6, true)));
    ASSERT_TRUE(call.ToMainMenu());
    size_t from = call.caller.seen.size();
    ASSERT_TRUE(call.Answer("S\r", kMorePrompt));
    ExpectCallerScreen(call, from, Page(1, 5, true, 21, more));
    const TextScreen screen = ScreenOf(call.caller.seen);
    EXPECT_EQ(screen.At(21, 1).attr, 0x0B);  // the number prompt's light cyan on black
    from = call.caller.seen.size();
    ASSERT_TRUE(call.Answer("\r", kFilePrompt));
    ExpectCallerScreen(call, from, Page(6, 6, true, 7, number));
    ASSERT_TRUE(call.Answer("Q\r", kMenuPrompt));
    ASSERT_TRUE(call.Answer("Q\r", "reloads."));
    EXPECT_EQ(call.door.Wait(10000), 0);
  }
  {
    SCOPED_TRACE("26 entries of three rows");
    DoorCall call;
    call.files.Write("TARNWICK.DAT", CatalogueText({{"Quick", "sh quick.sh"}}, NumberedEntries(26, false)));
    ASSERT_TRUE(call.ToMainMenu());
    size_t from = call.caller.seen.size();
    ASSERT_TRUE(call.Answer("S\r", kMorePrompt));
    ExpectCallerScreen(call, from, Page(1, 7, false, 22, more));
    // A number on the first page names an entry of a later one.
    from = call.caller.seen.size();
    ASSERT_TRUE(call.Answer("20\r", kConfirmPrompt));
    std::vector<std::string> preview(24);
    preview[2] = "FILE20.ZIP";
    preview[3] = "About 20.";
    preview[4] = "-";
    preview[5] = "files/20";
    preview[7] = std::string(kConfirmPrompt).substr(0, std::string(kConfirmPrompt).size() - 1);
    ExpectCallerScreen(call, from, preview);
    EXPECT_EQ(ScreenOf(call.caller.seen).At(2, 4).ch, 'F');  // at the column counter plus 1
    ASSERT_TRUE(call.Answer("N\r", kMorePrompt));
    for (int first : {8, 15}) {
      from = call.caller.seen.size();
      ASSERT_TRUE(call.Answer("\r", kMorePrompt));
      ExpectCallerScreen(call, from, Page(first, first + 6, false, 22, more));
    }
    from = call.caller.seen.size();
    ASSERT_TRUE(call.Answer("\r", kFilePrompt));
    ExpectCallerScreen(call, from, Page(22, 26, false, 18, number));
    // Past the count: no entry, said under the prompt, and the prompt again.
    from = call.caller.seen.size();
    ASSERT_TRUE(call.Answer("27\r", "No file number 27."));
    ASSERT_TRUE(call.caller.WaitFor(kFilePrompt, 10000, from));
    const TextScreen refused = ScreenOf(call.caller.seen);
    EXPECT_EQ(RowText(refused, 18), number + " 27");
    EXPECT_EQ(RowText(refused, 19), "No file number 27.");
    EXPECT_EQ(RowText(refused, 20), number);
    ASSERT_TRUE(call.Answer("Q\r", kMenuPrompt));
    ASSERT_TRUE(call.Answer("Q\r", "reloads."));
    EXPECT_EQ(call.door.Wait(10000), 0);
  }
}

}  // namespace
}  // namespace kestrel::testing
