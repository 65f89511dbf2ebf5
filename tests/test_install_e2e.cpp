// `cmake --install` into a scratch DESTDIR: the door, its manual page and the
// sample set-up land where a Linux program's do, the manual page renders without
// a warning, and the installed door on the installed sample is a whole local call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_harness.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;

// A file that is missing or can't be opened reads as an empty string, the same as an empty one.
// The wait for the exit status at the end of the door test relies on this.
std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// True only for a regular file with all three execute bits set, so mode 0744 fails: whoever runs
// the door need not be the user who installed it.
bool Executable(const fs::path& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

// The command's standard output and error together, and its exit status.
std::string RunCaptured(const std::string& command, int& status) { return ShellOutput(command + " 2>&1", &status); }

// Runs a complete install for each test into a fresh directory, so no test sees files another one
// left, such as the log and downloads of the local call.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarnwick-install-XXXXXX";
    destdir_ = mkdtemp(tmpl);
    int status = -1;
    const std::string out = RunCaptured("DESTDIR=" + ShellQuoted(destdir_) + " " + ShellQuoted(TARNWICK_CMAKE) +
                                            " --install " + ShellQuoted(TARNWICK_BUILD_DIR),
                                        status);
    // A failed install ends SetUp here and the test body is not run, but TearDown still removes
    // the directory.
    ASSERT_EQ(status, 0) << out;
    prefix_ = fs::path(destdir_) / "usr/local";
    examples_ = prefix_ / "share/doc/tarnwick/examples";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(destdir_, ec);
  }
  std::string destdir_;
  fs::path prefix_, examples_;
};

TEST_F(Installed, EveryPieceInItsPlace) {
  EXPECT_TRUE(Executable(prefix_ / "bin/tarnwick"));
  EXPECT_TRUE(Executable(prefix_ / "bin/tarnwick-node"));
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/man/man1/tarnwick.1"));
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/man/man8/tarnwick-node.8"));
  for (const char* piece : {"copyright", "changelog.gz"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/doc/tarnwick" / piece)) << piece;
  // The service names the node where this prefix put it.
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "lib/systemd/system/tarnwick-node.socket"));
  EXPECT_NE(ReadFile(prefix_ / "lib/systemd/system/tarnwick-node@.service").find("ExecStart=/usr/local/bin/tarnwick-node "),
            std::string::npos);
  for (const char* piece : {"tarnwick.cfg", "TARNWICK.DAT", "README.md"})
    EXPECT_TRUE(fs::is_regular_file(examples_ / piece)) << piece;
  // Every protocol's driver is there and executable, and every file on offer is there.
  const std::vector<std::string> cat = LinesOf(ReadFile(examples_ / "TARNWICK.DAT"));
  ASSERT_FALSE(cat.empty());
  const size_t protocols = std::stoul(cat[0]);
  ASSERT_GT(cat.size(), 2 * protocols + 1);
  for (size_t i = 1; i <= protocols; ++i) {
    const std::string& command = cat[2 * i];
    const fs::path driver = examples_ / command.substr(command.find_last_of(' ') + 1);
    EXPECT_TRUE(Executable(driver)) << driver;
  }
  const size_t files = std::stoul(cat[2 * protocols + 1]);
  ASSERT_GE(cat.size(), 2 * protocols + 2 + 4 * files);
  for (size_t i = 0; i < files; ++i) {
    const fs::path offered = examples_ / cat[2 * protocols + 2 + 4 * i + 3];
    EXPECT_TRUE(fs::is_regular_file(offered)) << offered;
    EXPECT_EQ(ReadFile(offered), ReadFile(fs::path(TARNWICK_SOURCE_DIR) / "examples" / offered.lexically_relative(examples_)));
  }
}

TEST_F(Installed, ManualPageRendersWithoutWarnings) {
  if (!HaveProgram("groff")) GTEST_SKIP() << "groff is not installed";
  const fs::path page = prefix_ / "share/man/man1/tarnwick.1";
  int status = -1;
  for (const fs::path& each : {page, prefix_ / "share/man/man8/tarnwick-node.8"}) {
    const std::string warnings = RunCaptured("groff -man -ww -z " + ShellQuoted(each), status);
    EXPECT_EQ(status, 0) << each;
    EXPECT_EQ(warnings, "") << each;
  }
  // Rendered as text, it names what a sysop looks for, with the installed paths.
  const std::string text = RunCaptured("groff -man -Tutf8 -P-cbou " + ShellQuoted(page), status);
  for (const char* section : {"SYNOPSIS", "CONFIGURATION FILE", "CATALOGUE", "DROP FILES", "THE CALLER LINK",
                              "SYSOP KEYS", "EXIT STATUS", "KESTREL_CONSOLE", "KESTRL.ERR", "--attach",
                              "/usr/local/share/doc/tarnwick/examples"})
    EXPECT_NE(text.find(section), std::string::npos) << section;
}

// Linked statically, a call into the system's name services needs that
// system's shared libraries at run time: the door makes none.
TEST(DoorBinary, CallsNoNameServiceAStaticLinkCannotCarry) {
  if (!HaveProgram("nm")) GTEST_SKIP() << "nm is not installed";
  int status = -1;
  const std::string undefined = RunCaptured("nm -u " + ShellQuoted(TARNWICK_BINARY), status);
  ASSERT_EQ(status, 0) << undefined;
  for (const char* call : {"getaddrinfo", "gethostbyname", "gethostbyaddr", "getservbyname", "getpwnam", "getpwuid",
                           "getgrnam", "getgrgid", "dlopen"})
    EXPECT_EQ(undefined.find(call), std::string::npos) << call;
}

// A prefix chosen at install time is the one the manual page names.
TEST(InstalledElsewhere, TheManualPageNamesThePrefixGivenAtInstallTime) {
  char tmpl[] = "/tmp/tarnwick-prefix-XXXXXX";
  const fs::path prefix = mkdtemp(tmpl);
  int status = -1;
  const std::string out = RunCaptured(ShellQuoted(TARNWICK_CMAKE) + " --install " + ShellQuoted(TARNWICK_BUILD_DIR) +
                                          " --prefix " + ShellQuoted((prefix / "opt").string()),
                                      status);
  ASSERT_EQ(status, 0) << out;
  const std::string page = ReadFile(prefix / "opt/share/man/man1/tarnwick.1");
  EXPECT_TRUE(fs::is_directory(prefix / "opt/share/doc/tarnwick/examples"));
  EXPECT_NE(page.find((prefix / "opt/share/doc/tarnwick/examples").string()), std::string::npos) << page;
  EXPECT_EQ(page.find("/usr/local/share"), std::string::npos);
  EXPECT_EQ(page.find('@'), std::string::npos) << "every placeholder filled in";
  std::error_code ec;
  fs::remove_all(prefix, ec);
}

TEST_F(Installed, InstalledDoorRunsALocalCallOnTheInstalledSample) {
  if (!HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
  // The exit status is kept in a file: tmux may be slow to notice that a pane died.
  const fs::path rc = fs::path(destdir_) / "rc";
  // A leak report at exit could replace the door's own exit status, so leak checking is off. The
  // session starts in the examples directory, where relative paths such as files/readme.txt
  // resolve.
  TmuxSession call("ASAN_OPTIONS=detect_leaks=0 " + ShellQuoted((prefix_ / "bin/tarnwick").string()) +
                       " LOCAL; echo $? > " + ShellQuoted(rc.string()),
                   examples_.string());
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.Shows("[S]ee Files for download  [Q]uit to the BBS")) << call.Pane();
  const std::string screen = call.Pane();
  EXPECT_NE(screen.find("[Tarnwick v1.0]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Main Menu -"), std::string::npos) << screen;

  // From here each answer is typed only after its prompt has been seen on the screen.
  call.Type("S");
  ASSERT_TRUE(call.Shows("Enter # of file to download")) << call.Pane();
  call.Type("1");
  ASSERT_TRUE(call.Shows("Is this the correct file(Y/N):")) << call.Pane();
  call.Type("Y");
  ASSERT_TRUE(call.Shows("Number of protocol to use")) << call.Pane();
  call.Type("1");
  ASSERT_TRUE(call.Shows("Enter to continue...")) << call.Pane();
  EXPECT_EQ(ReadFile(examples_ / "downloads/readme.txt"), ReadFile(examples_ / "files/readme.txt"));
  call.Type("");
  ASSERT_TRUE(call.Shows("Main Menu -")) << call.Pane();
  call.Type("Q");
  EXPECT_TRUE(call.Shows("Returning you to DOS")) << call.Pane();
  const bool ended = [&] {
    // Looks every 50 ms for at most 300 rounds, about 15 seconds, and stops as soon as the shell
    // has written the status.
    for (int i = 0; i < 300 && ReadFile(rc).empty(); ++i) usleep(50000);
    return !ReadFile(rc).empty();
  }();
  EXPECT_TRUE(ended);
  EXPECT_EQ(ReadFile(rc), "0\n");
  EXPECT_NE(ReadFile(examples_ / "TARNWICK.LOG").find("sh drivers/zmodem.sh files/readme.txt LOCAL  1"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrel::testing
