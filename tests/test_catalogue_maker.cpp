// The catalogue maker: descriptions folded and cleaned, and the real binary on a
// file area with the board's lists, archives made by Debian's zip and 7z, files
// it must leave out, and the door listing what it wrote.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/console/text_screen.h"
#include "support/door_harness.h"
#include "support/telnet_connection.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(FoldDescription, TwoLinesAtWordBoundariesCleanedOfControls) {
  const std::string word70(70, 'w');
  const std::string word90(90, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::string first, second;
  } cases[] = {
      {"short", "  A short   text  ", "A short text", "-"},
      {"folded at a word", word70 + " abcdefgh next", word70 + " abcdefgh", "next"},
      {"a word wider than a line is cut", word90, std::string(79, 'x'), std::string(11, 'x')},
      {"the rest past two lines is dropped", word70 + " " + word70 + " " + word70, word70, word70},
      {"a second line starting with a dash stays listed", word70 + " abcdefgh - more", word70 + " abcdefgh",
       " - more"},
      {"line ends and tabs are blanks", "one\r\ntwo\tthree", "one two three", "-"},
      {"ANSI sequences and controls dropped, CP437 kept", "\x1b[1;31mRed\x1b[0m \x07text \xB0\xB1\x1b" "c!",
       "Red text \xB0\xB1!", "-"},
      {"nothing left", "\x1b[2J\x01\x02", "", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [first, second] = tarnwick::FoldDescription(c.text);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    EXPECT_LE(first.size(), 79u);
    EXPECT_LE(second.size(), 79u);
  }
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// Runs a shell command line; its exit status.
int Shell(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file area below a scratch directory where the catalogue is written, with
// the maker run as a user the file modes hold for (root reads any file).
class MakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(files.dir().c_str(), 0755), 0);
    area = files.dir() + "/area";
    fs::create_directories(area);
    fs::create_directories(files.dir() + "/stage");
  }

  // `tarnwick --catalogue ARGS > TARNWICK.DAT` in the scratch directory; its status.
  int Make(const std::string& args) {
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    return Shell("cd '" + files.dir() + "' && " + as + "'" + DoorBinaryOfThisBuild() + "' --catalogue " + args +
                 " > TARNWICK.DAT 2> errors.txt </dev/null");
  }
  std::string Catalogue() { return Slurp(files.dir() + "/TARNWICK.DAT"); }
  std::string Errors() { return Slurp(files.dir() + "/errors.txt"); }

  void Put(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    const std::string path = area + "/" + name;
    Spit(path, bytes);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // An archive of a FILE_ID.DIZ holding `diz` (none when empty) and a file of its own.
  void Archive(const std::string& name, const std::string& tool, const std::string& diz) {
    const std::string stage = files.dir() + "/stage/" + name;
    fs::create_directories(stage);
    Spit(stage + "/PROGRAM.EXE", "MZ program bytes");
    if (!diz.empty()) Spit(stage + "/FILE_ID.DIZ", diz);
    const std::string list = diz.empty() ? "PROGRAM.EXE" : "FILE_ID.DIZ PROGRAM.EXE";
    const std::string to = "'" + area + "/" + name + "' ";
    const std::string cmd = tool == "zip"  ? "zip -q -X " + to + list
                            : tool == "7z" ? "7z a -bd -bso0 -bsp0 " + to + list
                                           : "tar -cf " + to + list;
    ASSERT_EQ(Shell("cd '" + stage + "' && " + cmd), 0) << cmd;
  }

  DoorFiles files;
  std::string area;
};

std::string Sample() {
  return "4\r\nZmodem\r\nsh drivers/zmodem.sh\r\nYmodem (batch)\r\nsh drivers/ymodem.sh\r\n"
         "Xmodem\r\nsh drivers/xmodem.sh\r\nXmodem-1K\r\nsh drivers/xmodem-1k.sh\r\n";
}

TEST_F(MakerTest, DescribesEachFileFromTheFirstSourceThatHasOne) {
  Put("files.bbs",
      "readme.txt   The board's notes: who runs it,\r\n"
      "             when it is up,\r\n"
      "             | and how to reach the sysop.\r\n"
      "BOTH.TXT     From FILES.BBS\r\n"
      "NOLIST.TXT\r\n");
  Put("DESCRIPT.ION", "both.txt From DESCRIPT.ION\r\n\"long name.txt\" A long name\r\nnolist.txt Its own line\x04\xC2more\r\n");
  Put("README.TXT", "notes");
  Put("both.txt", "b");
  Put("long name.txt", "l");
  Put("nolist.txt", "n");
  Archive("GAME.ZIP", "zip", "GALAXY RAIDERS v2.1\r\n\xB0\xB1\xB2 shareware \xB2\xB1\xB0\r\nReach the stars.\r\n");
  Archive("TOOLS.7Z", "7z", "Disk tools for\nthe sysop.\n");
  Archive("NODIZ.ZIP", "zip", "");
  Archive("docs.tar", "tar", "Board manuals\r\n");
  Archive("ESC.ZIP", "zip", "\x1b[1;33mBright\x1b[0m\x07 text\x1b]0;title\x07 here\r\n");
  Put("plain.bin", std::string(1234, 'p'));
  Put(".hidden", "h");
  fs::create_directories(area + "/sub");
  Put("secret.txt", "s", 0000);
  ASSERT_EQ(mkfifo((area + "/pipe").c_str(), 0644), 0);
  // Fixed dates for the entries described by their size and date.
  struct tm noon {};
  noon.tm_year = 2026 - 1900;
  noon.tm_mon = 11;
  noon.tm_mday = 31;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const time_t when = mktime(&noon);
  for (const char* name : {"plain.bin", "NODIZ.ZIP"}) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (area + "/" + name).c_str(), times, 0), 0);
  }
  ASSERT_LT(fs::file_size(area + "/NODIZ.ZIP"), 1000u);  // no thousands to group
  const std::string nodiz_size = std::to_string(fs::file_size(area + "/NODIZ.ZIP"));

  ASSERT_EQ(Make("area"), 0) << Errors();
  // Without --protocols, the sample catalogue's protocols.
  const std::vector<std::string> sample = LinesOf(Slurp(std::string(TARNWICK_SOURCE_DIR) + "/examples/TARNWICK.DAT"));
  ASSERT_FALSE(sample.empty());
  const size_t protocol_lines = 1 + 2 * std::stoul(sample[0]);
  ASSERT_GE(sample.size(), protocol_lines);
  EXPECT_EQ(LinesOf(Sample()), std::vector<std::string>(sample.begin(), sample.begin() + protocol_lines));
  EXPECT_EQ(Catalogue(), Sample() + "10\r\n"
                                    "BOTH.TXT\r\nFrom FILES.BBS\r\n-\r\narea/both.txt\r\n"
                                    "DOCS.TAR\r\nBoard manuals\r\n-\r\narea/docs.tar\r\n"
                                    "ESC.ZIP\r\nBright text here\r\n-\r\narea/ESC.ZIP\r\n"
                                    "GAME.ZIP\r\nGALAXY RAIDERS v2.1 \xB0\xB1\xB2 shareware \xB2\xB1\xB0 Reach the stars.\r\n"
                                    "-\r\narea/GAME.ZIP\r\n"
                                    "LONG NAME.TXT\r\nA long name\r\n-\r\narea/long name.txt\r\n"
                                    "NODIZ.ZIP\r\n" + nodiz_size + " bytes, 12-31-2026\r\n-\r\narea/NODIZ.ZIP\r\n"
                                    "NOLIST.TXT\r\nIts own line\r\n-\r\narea/nolist.txt\r\n"
                                    "PLAIN.BIN\r\n1,234 bytes, 12-31-2026\r\n-\r\narea/plain.bin\r\n"
                                    "README.TXT\r\nThe board's notes: who runs it, when it is up, and how to reach the "
                                    "sysop.\r\n-\r\narea/README.TXT\r\n"
                                    "TOOLS.7Z\r\nDisk tools for the sysop.\r\n-\r\narea/TOOLS.7Z\r\n");
  const std::string errors = Errors();
  for (const char* left_out : {"area/sub: a directory", "area/secret.txt: cannot be read", "area/pipe: not a regular"})
    EXPECT_NE(errors.find(left_out), std::string::npos) << left_out << "\n" << errors;
  EXPECT_EQ(errors.find("hidden"), std::string::npos) << errors;
}

TEST_F(MakerTest, ProtocolsPathsAndFailures) {
  Put("ONE.TXT", "1");
  Spit(files.dir() + "/old.dat", "2\r\nKermit\r\nsh k.sh\r\nLocal\r\nsh l.sh\r\n1\r\nX\r\nx\r\n-\r\nx\r\n");
  ASSERT_EQ(Make("area --protocols old.dat"), 0) << Errors();
  EXPECT_EQ(Catalogue(), "2\r\nKermit\r\nsh k.sh\r\nLocal\r\nsh l.sh\r\n1\r\nONE.TXT\r\n1 bytes, " +
                             Catalogue().substr(Catalogue().find(" bytes, ") + 8, 10) + "\r\n-\r\narea/ONE.TXT\r\n");
  // A directory that is not below the catalogue's is named by its absolute path.
  DoorFiles elsewhere;
  ASSERT_EQ(chmod(elsewhere.dir().c_str(), 0755), 0);
  Spit(elsewhere.dir() + "/far.txt", "f");
  ASSERT_EQ(Make("'" + elsewhere.dir() + "'"), 0) << Errors();
  EXPECT_NE(Catalogue().find("\r\nFAR.TXT\r\n"), std::string::npos);
  EXPECT_NE(Catalogue().find("\r\n" + fs::canonical(elsewhere.dir()).string() + "/far.txt\r\n"), std::string::npos)
      << Catalogue();

  Spit(files.dir() + "/short.dat", "2\r\nKermit\r\nsh k.sh\r\n");
  std::string eleven = "11\r\n";
  // A string, not a literal, before +: g++ 12 warns falsely (-Wrestrict) of a literal + a temporary.
  for (int i = 1; i <= 11; ++i) eleven += std::string("P") + std::to_string(i) + "\r\nsh p.sh\r\n";
  Spit(files.dir() + "/eleven.dat", eleven);
  struct Case {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"no-such-dir", 1, "cannot read the directory no-such-dir"},
      {"area --protocols missing.dat", 1, "cannot read the protocols of missing.dat"},
      {"area --protocols short.dat", 1, "short.dat ends before its 2 protocols"},
      {"area --protocols /dev/zero", 1, "cannot read the protocols of /dev/zero: not a regular file"},
      {"area --protocols eleven.dat", 1, "eleven.dat: its first line is no protocol count of 0 to 10"},
      // The synopsis's own output named as the input: the shell has emptied it already.
      {"area --protocols TARNWICK.DAT", 1, "TARNWICK.DAT is also where the catalogue goes"},
      {"", 2, "usage: tarnwick --catalogue DIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Make(c.args), c.status);
    EXPECT_NE(Errors().find(c.says), std::string::npos) << Errors();
  }
}

// Read by the door, the list shows exactly the names and lines the maker wrote,
// page after page.
TEST_F(MakerTest, CatalogueRoundTripsThroughTheList) {
  for (int i = 1; i <= 9; ++i) Put("file" + std::to_string(i) + ".txt", std::string(static_cast<size_t>(i), 'x'));
  std::string list;
  for (int i = 1; i <= 9; ++i)
    list += "FILE" + std::to_string(i) + ".TXT " + (i % 3 == 0 ? std::string(100, 'a') + " tail" : "Short") + "\r\n";
  Put("FILES.BBS", list);
  ASSERT_EQ(Make("area"), 0) << Errors();
  const std::vector<std::string> lines = LinesOf(Catalogue());
  ASSERT_EQ(lines.at(1 + 2 * std::stoul(lines.at(0))), "9");

  DoorCall call;
  call.files.Write("TARNWICK.DAT", "0\r\n" + Catalogue().substr(Catalogue().find("\r\n9\r\n") + 2));
  ASSERT_TRUE(call.ToMainMenu());
  size_t from = call.caller.seen.size();
  std::vector<std::string> shown;  // every row of every page, up to its prompt
  ASSERT_TRUE(call.Answer("S\r", "[Q]uit: "));
  for (;;) {
    const TextScreen screen = ScreenOf(call.caller.seen.substr(from));
    bool more = false;
    for (int row = 2; row <= 23; ++row) {
      const std::string text = RowText(screen, row);
      more = text.rfind("More:", 0) == 0;
      if (more || text.rfind("Enter #", 0) == 0) break;
      if (!text.empty()) shown.push_back(text);
    }
    if (!more) break;
    from = call.caller.seen.size();
    ASSERT_TRUE(call.Answer("\r", "[Q]uit: "));
  }
  std::vector<std::string> expected;
  const size_t first = 2 + 2 * std::stoul(lines.at(0));  // the first entry's name, after the protocols and the count
  for (int i = 0; i < 9; ++i) {
    const size_t at = first + static_cast<size_t>(i) * 4;
    expected.push_back("[ " + std::to_string(i + 1) + "] " + lines.at(at));
    expected.push_back(lines.at(at + 1));
    if (lines.at(at + 2) != "-") expected.push_back(lines.at(at + 2));
  }
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(lines.at(first + 2 * 4 + 1), std::string(79, 'a'));  // FILE3's word of 100 cut at the line's end
  EXPECT_EQ(lines.at(first + 2 * 4 + 2), std::string(21, 'a') + " tail");
  ASSERT_TRUE(call.Answer("Q\r", kMenuPrompt));
  ASSERT_TRUE(call.Answer("Q\r", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
}

}  // namespace
}  // namespace kestrel::testing
