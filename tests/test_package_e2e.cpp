// The Debian package as a sysop gets it: a Release build of this tree packed by
// cpack, its control data and contents as dpkg-deb shows them, no error from
// lintian, and dpkg -i then dpkg -r in a scratch root (never this machine's own
// package database) leaving nothing behind; the installed node serves a call on
// the installed sample. The systemd units, installed, verify clean.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_harness.h"
#include "support/node_server.h"
#include "support/telnet_connection.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;

// The redirection is added to the end of the command text, so in a pipeline or && chain it covers
// the last command only. status receives the exit status of the whole line.
std::string RunCaptured(const std::string& command, int& status) { return ShellOutput(command + " 2>&1", &status); }

// Each test gets a fresh directory under /tmp, and whatever it builds or installs stays below it.
// The two aliases give the tests separate suite names over this one fixture.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarnwick-package-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

using Package = Scratch;
using Units = Scratch;

// Paths are spelled with the leading "./" that dpkg-deb --contents prints. The same list is later
// joined to the scratch root, where "root/./usr/bin/tarnwick" names the installed file. Only
// presence is checked, so a packaged file missing from this list goes unnoticed.
const char* const kPackaged[] = {
    "./usr/bin/tarnwick",
    "./usr/bin/tarnwick-node",
    "./usr/share/man/man1/tarnwick.1.gz",
    "./usr/share/man/man8/tarnwick-node.8.gz",
    "./usr/share/doc/tarnwick/copyright",
    "./usr/share/doc/tarnwick/changelog.gz",
    "./usr/share/doc/tarnwick/haproxy.cfg",
    "./usr/share/doc/tarnwick/examples/TARNWICK.DAT",
    "./usr/share/doc/tarnwick/examples/tarnwick.cfg",
    "./usr/share/doc/tarnwick/examples/drivers/zmodem.sh",
    "./usr/share/doc/tarnwick/examples/drivers/xmodem-1k.sh",
    "./usr/share/doc/tarnwick/examples/crlf-host/TARNWICK.DAT",
    "./usr/share/doc/tarnwick/examples/crlf-host/drivers/zmodem.sh",
    "./usr/share/doc/tarnwick/examples/wrappers/socket-form.sh",
    "./usr/share/doc/tarnwick/examples/wrappers/stdio-form.sh",
    "./usr/share/doc/tarnwick/sysop-guide.md",
    "./usr/share/doc/tarnwick/examples/files/readme.txt",
    "./usr/lib/systemd/system/tarnwick-node.socket",
    "./usr/lib/systemd/system/tarnwick-node@.service",
};

TEST_F(Package, BuiltInspectedInstalledAndRemoved) {
  for (const char* program : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "dpkg", "gzip"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "dpkg --root needs root";

  // The Release build a sysop packs, as the README says.
  const std::string build = dir_ + "/build";
  int status = -1;
  // The steps are joined by &&, so a failed configure or build stops the chain and gives its
  // status. cpack runs inside the build directory because it reads the CPackConfig.cmake that the
  // configure step leaves there.
  std::string out = RunCaptured("cmake -S " + ShellQuoted(TARNWICK_SOURCE_DIR) + " -B " + ShellQuoted(build) +
                            " -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF -DKESTREL_STATIC=OFF"
                            " && cmake --build " + ShellQuoted(build) + " -j4 --target tarnwick tarnwick-node"
                            " && cd " + ShellQuoted(build) + " && cpack -G DEB",
                        status);
  ASSERT_EQ(status, 0) << out;
  std::string arch = ShellOutput("dpkg --print-architecture");
  // Drops the trailing newline, which would otherwise end up in the file name: for "amd64\n" the
  // last other character is at 4, so erasing starts at 5. Empty output gives npos + 1, which is 0,
  // and stays empty.
  arch.erase(arch.find_last_not_of("\n") + 1);
  const std::string deb = build + "/tarnwick_1.0_" + arch + ".deb";
  ASSERT_TRUE(fs::exists(deb)) << out;

  const std::string info = RunCaptured("dpkg-deb --info " + ShellQuoted(deb), status);
  EXPECT_EQ(status, 0) << info;
  // Control fields are indented by one space in this output, hence the leading space. The bare
  // library names may stand anywhere in the text, since the dependency line also carries versions.
  for (const char* field : {" Package: tarnwick", " Version: 1.0", " Recommends: lrzsz", "libc6", "libncursesw6",
                            "libtelnet2", "libsqlite3-0", " Maintainer: ", " Description: file-download door"})
    EXPECT_NE(info.find(field), std::string::npos) << field << "\n" << info;
  const std::string contents = RunCaptured("dpkg-deb --contents " + ShellQuoted(deb), status);
  // The space and the newline pin the whole path. Without the newline, "./usr/bin/tarnwick" would
  // also be found in the line of "./usr/bin/tarnwick-node".
  for (const char* path : kPackaged) EXPECT_NE(contents.find(" " + std::string(path) + "\n"), std::string::npos) << path;
  EXPECT_EQ(contents.find("/usr/local"), std::string::npos) << contents;
  EXPECT_EQ(contents.find("share/man/man1/tarnwick.1\n"), std::string::npos) << "manual pages compressed";

  // Every tag lintian has about the copyright file counts, down to the pedantic.
  const std::string lint = RunCaptured("lintian --display-info --pedantic " + ShellQuoted(deb), status);
  // The verdict is read from the lines, not from lintian's exit status. rfind with position 0
  // matches only at the start of a line, so "E: " inside a message does not count.
  for (const std::string& line : SplitAtNewlines(lint)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_EQ(line.find("copyright"), std::string::npos) << line;
  }
  // The copyright file names the licence of the source tree's LICENSE, word for word.
  const std::string copyright = RunCaptured("dpkg-deb --fsys-tarfile " + ShellQuoted(deb) +
                                                " | tar -xO ./usr/share/doc/tarnwick/copyright",
                                            status);
  ASSERT_EQ(status, 0) << copyright;
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: "), std::string::npos) << copyright;
  EXPECT_NE(copyright.find("\nLicense: Expat\n"), std::string::npos) << copyright;
  auto words = [](const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> list;
    for (std::string w; in >> w;)
      if (w != ".") list.push_back(w);
    return list;
  };
  const std::string licence = FileText(std::string(TARNWICK_SOURCE_DIR) + "/LICENSE");
  const std::string grant = "Permission is hereby granted";
  ASSERT_NE(licence.find(grant), std::string::npos);
  const size_t body = copyright.rfind(grant);
  ASSERT_NE(body, std::string::npos) << copyright;
  EXPECT_EQ(words(copyright.substr(body)), words(licence.substr(licence.find(grant))));

  // A scratch root with a package database of its own.
  const std::string root = dir_ + "/root";
  for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
    fs::create_directories(root + "/" + d);
  // Each temporary stream creates an empty file and closes it at once, which gives dpkg a database
  // with no packages in it.
  for (const char* f : {"var/lib/dpkg/status", "var/lib/dpkg/available"}) std::ofstream(root + "/" + f);
  // The empty database knows nothing of libc6 or the other dependencies, so without
  // --force-depends dpkg would refuse to configure the package.
  const std::string dpkg = "dpkg --root=" + ShellQuoted(root) + " --force-depends ";
  out = RunCaptured(dpkg + "-i " + ShellQuoted(deb), status);
  ASSERT_EQ(status, 0) << out;
  for (const char* path : kPackaged) EXPECT_TRUE(fs::exists(root + "/" + path)) << path;
  // The program is started by its path with no chroot, so it runs on the libraries of the machine
  // under test.
  EXPECT_EQ(ShellOutput(ShellQuoted(root + "/usr/bin/tarnwick") + " --version"), "tarnwick 1.0\n");
  EXPECT_EQ(ShellOutput(ShellQuoted(root + "/usr/bin/tarnwick-node") + " --version"), "tarnwick-node 1.0\n");

  // The installed node finds the installed door and the installed sample by itself.
  if (HaveProgram("systemd-socket-activate")) {
    const int port = FreeLoopbackPort();
    fs::create_directory(dir_ + "/state");
    // With --accept and --inetd a node is started for each connection, with the socket as its
    // standard input and output, as the socket unit does with Accept=yes.
    GroupProcess launcher({"systemd-socket-activate", "--accept", "--inetd", "-l", "127.0.0.1:" + std::to_string(port),
                           "-E", "KESTREL_RUN_DIR=" + dir_ + "/state", root + "/usr/bin/tarnwick-node", "--state",
                           dir_ + "/state"},
                          {}, dir_ + "/launcher.log");
    ASSERT_TRUE(Within(15000, [&] { return ListeningOnLoopback(port); })) << launcher.Log();
    TelnetConnection caller;
    ASSERT_TRUE(caller.Connect(port));
    ASSERT_TRUE(caller.WaitFor("\x1b[6n", 10000)) << launcher.Log();
    // Answers the cursor position query as a terminal whose cursor stopped at row 25, column 80.
    caller.Send("\x1b[25;80R");
    ASSERT_TRUE(caller.WaitFor(kMenuPrompt, 10000)) << launcher.Log();
    caller.Send("Q\r");
    EXPECT_TRUE(caller.WaitClosed(10000));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/state/node1/TARNWICK.DAT"));
    // read_symlink returns the link's text unresolved, so the "bin/.." has to match literally: the
    // sample's path is built from the directory of the installed program.
    EXPECT_EQ(fs::read_symlink(dir_ + "/state/node1/TARNWICK.DAT"),
              fs::path(root + "/usr/bin/../share/doc/tarnwick/examples/TARNWICK.DAT"));
  }

  // -r is not a purge: dpkg would keep configuration files, and the walk below would then list
  // them.
  out = RunCaptured(dpkg + "-r tarnwick", status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> left;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    // Everything under var is passed over, as the package database lives there. Directories count
    // too, so even an empty usr left behind fails the test.
    if (rel.rfind("var", 0) != 0) left.push_back(rel);
  }
  // left.front() is evaluated only when the check fails, and then the list has at least one entry.
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(RunCaptured(dpkg + "--status tarnwick", status).find("Status: install ok installed"), std::string::npos);
}

TEST_F(Units, InstalledUnitsVerifyClean) {
  if (!HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  int status = -1;
  // Installs from the existing build tree, with the scratch directory as prefix.
  const std::string out = RunCaptured(std::string(TARNWICK_CMAKE) + " --install " + ShellQuoted(TARNWICK_BUILD_DIR) +
                                  " --prefix " + ShellQuoted(dir_),
                              status);
  ASSERT_EQ(status, 0) << out;
  const std::string units = dir_ + "/lib/systemd/system/";
  const std::string service = FileText(units + "tarnwick-node@.service");
  EXPECT_NE(service.find("ExecStart=" + dir_ + "/bin/tarnwick-node "), std::string::npos) << service;
  // The newline on both sides demands a whole line, so "#PrivateTmp=yes" would not pass for the
  // setting.
  for (const char* setting : {"DynamicUser=yes", "StateDirectory=tarnwick-node", "ProtectSystem=strict",
                              "NoNewPrivileges=yes", "PrivateTmp=yes", "StandardError=journal"})
    EXPECT_NE(service.find(std::string("\n") + setting + "\n"), std::string::npos) << setting;
  EXPECT_NE(FileText(units + "tarnwick-node.socket").find("\nAccept=yes\n"), std::string::npos);
  // The manual page the units name is looked up where it was installed.
  const std::string verify = RunCaptured("MANPATH=" + ShellQuoted(dir_ + "/share/man") + " systemd-analyze verify " +
                                     ShellQuoted(units + "tarnwick-node.socket") + " " +
                                     ShellQuoted(units + "tarnwick-node@.service"),
                                 status);
  EXPECT_EQ(status, 0) << verify;
  // Warnings can come with a zero status, so the output has to be empty as well.
  EXPECT_EQ(verify, "");
}

}  // namespace
}  // namespace kestrel::testing
