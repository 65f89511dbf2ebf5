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

#include "door/catalogue_maker.h"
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
      {"the rest past two lines is cut at a word, with dots", word70 + " " + word70 + " " + word70, word70,
       word70 + "..."},
      {"a cut line makes room for its dots", word70 + " " + word70 + " abcdefgh more", word70, word70 + "..."},
      {"two whole lines need no dots", word70 + " " + word70 + " abcdefgh", word70, word70 + " abcdefgh"},
      {"a cut line starting with a dash", word70 + " abcdefgh -" + std::string(70, 'd') + " more more more",
       word70 + " abcdefgh",
       " -" + std::string(70, 'd') + "..."},
      {"UTF-8 becomes CP437", "Ein sch\xC3\xB6nes Spiel \xE2\x96\x91 caf\xC3\xA9", "Ein sch\x94nes Spiel \xB0 caf\x82",
       "-"},
      {"UTF-8 without a glyph, and C1 controls, become ?", "Smile \xF0\x9F\x98\x80 csi \xC2\x9B" "31m", "Smile ? csi ?31m",
       "-"},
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

TEST(MakerText, NamesForTheSysopsTerminal) {
  struct Case {
    const char* text;
    const char* utf8;   // on a terminal that speaks UTF-8
    const char* plain;  // on any other
  } cases[] = {
      {"plain.txt", "plain.txt", "plain.txt"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt", "caf??.txt"},          // UTF-8 on disk: shown as it is
      {"\x9B" "31mred", "\xC2\xA2" "31mred", "?31mred"},              // a CP437 byte: its glyph, never a raw CSI
      {"\xB0\xB1 \x1B]0;t\x07", "\xE2\x96\x91\xE2\x96\x92 ?]0;t?", "?? ?]0;t?"},
      {"\xC2\x9B" "x", "??x", "??x"},                                    // a C1 control written as UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tarnwick::ForTerminal(c.text, true), c.utf8);
    EXPECT_EQ(tarnwick::ForTerminal(c.text, false), c.plain);
  }
  EXPECT_EQ(tarnwick::TextAsCp437("CAF\xC3\xA9.TXT"), "CAF\x82.TXT");
  EXPECT_EQ(tarnwick::TextAsCp437("\xB0\xB1\xB2"), "\xB0\xB1\xB2");  // no UTF-8: CP437 already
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
  int Make(const std::string& args, const std::string& out = "> TARNWICK.DAT", const std::string& env = "") {
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    return Shell("cd '" + files.dir() + "' && " + env + " " + as + "'" + DoorBinaryOfThisBuild() + "' --catalogue " +
                 args + " " + out + " 2> errors.txt </dev/null");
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
      {"area --bogus", 2, "unknown option --bogus"},
      {"area --output", 2, "--output needs a FILE"},
      {"area other", 2, "one directory only: other is a second"},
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

// A directory whose name would reach the caller's terminal or split an entry is
// refused whole, named with its controls shown as "?".
TEST_F(MakerTest, DirectoryNamesWithControlsAreRefused) {
  for (const std::string& bad : {std::string("split\nhere"), std::string("title\x1b]0;owned\x07\x1b[31mred")}) {
    SCOPED_TRACE(bad);
    const std::string dir = files.dir() + "/" + bad;
    fs::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    Spit(dir + "/GAME.ZIP", "g");
    EXPECT_EQ(Make("'" + bad + "'"), 1);
    const std::string errors = Errors();
    EXPECT_NE(errors.find("its path holds control characters"), std::string::npos) << errors;
    EXPECT_EQ(errors.find_first_of("\n\x1b\x07"), errors.size() - 1) << errors;  // only the line's own end
    EXPECT_EQ(Catalogue(), "");
  }
  // Below a directory named so, but written as an absolute path from elsewhere: the same.
  DoorFiles elsewhere;
  ASSERT_EQ(chmod(elsewhere.dir().c_str(), 0755), 0);
  const std::string deep = elsewhere.dir() + "/a\x1b[2Jb";
  fs::create_directories(deep);
  ASSERT_EQ(chmod(deep.c_str(), 0755), 0);
  Spit(deep + "/F.TXT", "f");
  EXPECT_EQ(Make("'" + deep + "'"), 1);
  EXPECT_NE(Errors().find("a?[2Jb: its path holds control characters"), std::string::npos) << Errors();
}

// --output writes the catalogue whole: a new file renamed over the old one, its
// mode kept, the old one untouched when the write cannot be done.
TEST_F(MakerTest, OutputIsReplacedWholeOrNotAtAll) {
  Put("ONE.TXT", "1");
  ASSERT_EQ(chmod(files.dir().c_str(), 0777), 0);  // the maker's user makes its new file here
  Spit(files.dir() + "/TARNWICK.DAT", "2\r\nKermit\r\nsh k.sh\r\nLocal\r\nsh l.sh\r\n0\r\n");
  ASSERT_EQ(chmod((files.dir() + "/TARNWICK.DAT").c_str(), 0664), 0);
  struct stat before {};
  ASSERT_EQ(stat((files.dir() + "/TARNWICK.DAT").c_str(), &before), 0);
  // Its own protocols read from the very file it replaces: no shell has emptied it.
  ASSERT_EQ(Make("area --protocols TARNWICK.DAT --output TARNWICK.DAT", ""), 0) << Errors();
  EXPECT_EQ(Catalogue().substr(0, Catalogue().find("\r\n1\r\n")), "2\r\nKermit\r\nsh k.sh\r\nLocal\r\nsh l.sh");
  EXPECT_NE(Catalogue().find("\r\nONE.TXT\r\n"), std::string::npos);
  EXPECT_NE(Catalogue().find("\r\narea/ONE.TXT\r\n"), std::string::npos);
  struct stat after {};
  ASSERT_EQ(stat((files.dir() + "/TARNWICK.DAT").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // renamed over, never rewritten in place
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  for (const auto& e : fs::directory_iterator(files.dir()))
    EXPECT_EQ(e.path().filename().string().rfind(".TARNWICK.DAT.", 0), std::string::npos) << e.path();

  // A directory the maker may not write: the old catalogue stays, and the status says so.
  if (geteuid() == 0) {
    const std::string locked = files.dir() + "/locked";
    fs::create_directories(locked);
    Spit(locked + "/TARNWICK.DAT", "old");
    ASSERT_EQ(chmod((locked + "/TARNWICK.DAT").c_str(), 0666), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    EXPECT_EQ(Make("area --output locked/TARNWICK.DAT", ""), 1);
    EXPECT_EQ(Slurp(locked + "/TARNWICK.DAT"), "old");
    EXPECT_NE(Errors().find("cannot write the catalogue beside locked/TARNWICK.DAT"), std::string::npos) << Errors();
  }

  // The help and the usage name it.
  EXPECT_EQ(Make("--help", "> help.txt"), 0);
  const std::string help = Slurp(files.dir() + "/help.txt");
  for (const char* option : {"--output FILE", "--protocols FILE", "--follow-links"})
    EXPECT_NE(help.find(option), std::string::npos) << help;
  EXPECT_EQ(Make("area --output"), 2);
  EXPECT_NE(Errors().find("usage: tarnwick --catalogue DIR [--protocols FILE] [--output FILE] [--follow-links]"),
            std::string::npos)
      << Errors();
}

// The maker's own output is never one of its entries, by whichever way it goes.
TEST_F(MakerTest, ItsOwnOutputIsNotListed) {
  Put("GAME.ZIP", "g");
  ASSERT_EQ(chmod(area.c_str(), 0777), 0);
  for (const std::string& out : std::vector<std::string>{"> area/TARNWICK.DAT", "--output area/TARNWICK.DAT"}) {
    SCOPED_TRACE(out);
    const bool redirect = out[0] == '>';
    ASSERT_EQ(Make(redirect ? "area " : "area " + out, redirect ? out : ""), 0) << Errors();
    const std::string made = Slurp(area + "/TARNWICK.DAT");
    EXPECT_NE(made.find("\r\n1\r\nGAME.ZIP\r\n"), std::string::npos) << made;
    EXPECT_EQ(made.find("TARNWICK.DAT\r\n"), std::string::npos) << made;
  }
}

// Links: one within the area is listed, one leading out of it only when the
// sysop says so, one to nothing never.
TEST_F(MakerTest, LinksOutOfTheAreaAreLeftOutUnlessFollowed) {
  Put("REAL.TXT", "real");
  fs::create_directories(area + "/sub");
  ASSERT_EQ(chmod((area + "/sub").c_str(), 0755), 0);
  Spit(area + "/sub/DEEP.TXT", "deep");
  Spit(files.dir() + "/secret.txt", "outside the area");
  ASSERT_EQ(symlink("REAL.TXT", (area + "/INSIDE.TXT").c_str()), 0);
  ASSERT_EQ(symlink("sub/DEEP.TXT", (area + "/DEEPLINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink("../secret.txt", (area + "/OUT.TXT").c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", (area + "/ETC.TXT").c_str()), 0);
  ASSERT_EQ(symlink("missing.txt", (area + "/DANGLING.TXT").c_str()), 0);

  ASSERT_EQ(Make("area"), 0) << Errors();
  std::string made = Catalogue();
  for (const char* listed : {"\r\nINSIDE.TXT\r\n", "\r\nDEEPLINK.TXT\r\n", "\r\nREAL.TXT\r\n"})
    EXPECT_NE(made.find(listed), std::string::npos) << listed << made;
  for (const char* left : {"OUT.TXT", "ETC.TXT", "DANGLING.TXT"}) EXPECT_EQ(made.find(left), std::string::npos) << left;
  const std::string errors = Errors();
  EXPECT_NE(errors.find("area/OUT.TXT: a link to " + fs::canonical(files.dir()).string() + "/secret.txt, outside"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("(--follow-links lists it)"), std::string::npos) << errors;
  EXPECT_NE(errors.find("area/DANGLING.TXT: a link to nothing there"), std::string::npos) << errors;

  ASSERT_EQ(Make("area --follow-links"), 0) << Errors();
  made = Catalogue();
  EXPECT_NE(made.find("\r\nOUT.TXT\r\n"), std::string::npos) << made;
  EXPECT_NE(made.find("\r\narea/OUT.TXT\r\n"), std::string::npos) << made;  // the link's own path
  EXPECT_EQ(made.find("DANGLING.TXT"), std::string::npos);
}

// UTF-8 names and lists become CP437 as the door shows them; a name the maker
// tells the sysop about shows as glyphs, never as a raw byte an 8-bit terminal
// would take as a control.
TEST_F(MakerTest, NamesAndDescriptionsBecomeCp437) {
  Put("caf\xC3\xA9.txt", "c");
  Put("csi\xC2\x9Bname.txt", "x");
  Put("FILES.BBS", "CAF\xC3\xA9.TXT  Le caf\xC3\xA9 du coin \xE2\x98\x95\r\n");
  Put("raw\x9B" "31m.txt", "r", 0000);  // a CP437 byte in a name, in a line about a file it cannot read
  ASSERT_EQ(Make("area", "> TARNWICK.DAT", "LC_ALL=C.UTF-8"), 0) << Errors();
  const std::string made = Catalogue();
  EXPECT_NE(made.find("\r\nCAF\x82.TXT\r\nLe caf\x82 du coin ?\r\n-\r\narea/caf\xC3\xA9.txt\r\n"), std::string::npos)
      << made;
  EXPECT_NE(made.find("\r\nCSI?NAME.TXT\r\n"), std::string::npos) << made;
  EXPECT_NE(made.find("\r\narea/csi\xC2\x9Bname.txt\r\n"), std::string::npos) << made;  // the path as on disk
  if (geteuid() == 0) {
    EXPECT_NE(Errors().find("raw\xC2\xA2" "31m.txt: cannot be read"), std::string::npos) << Errors();
    ASSERT_EQ(Make("area", "> TARNWICK.DAT", "LC_ALL=C"), 0);
    EXPECT_NE(Errors().find("raw?31m.txt: cannot be read"), std::string::npos) << Errors();
  }
}

// A description too long for two lines ends at a word, with "...".
TEST_F(MakerTest, ALongDescriptionIsCutAtAWord) {
  Put("LONG.TXT", "l");
  std::string text;
  for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
  Put("FILES.BBS", "LONG.TXT " + text + "\r\n");
  ASSERT_EQ(Make("area"), 0) << Errors();
  const std::vector<std::string> lines = LinesOf(Catalogue());
  ASSERT_FALSE(lines.empty());
  const size_t name = 2 + 2 * std::stoul(lines[0]);  // after the protocols and the file count
  ASSERT_GE(lines.size(), name + 4);
  EXPECT_EQ(lines[name], "LONG.TXT");
  const std::string& second = lines[name + 2];
  EXPECT_LE(lines[name + 1].size(), 79u);
  EXPECT_LE(second.size(), 79u);
  ASSERT_GE(second.size(), 4u);
  EXPECT_EQ(second.substr(second.size() - 3), "...");
  // The word before the dots is whole.
  const std::string last = second.substr(second.rfind(' ') + 1);
  EXPECT_NE(text.find(" " + last.substr(0, last.size() - 3) + " "), std::string::npos) << second;
}

}  // namespace
}  // namespace kestrel::testing
