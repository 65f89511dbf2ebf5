// DOOR32.SYS: eleven lines into the caller record, the link named by lines 1 and
// 2 (KESTREL_COM1 still wins), a local call for type 0, never written back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "platform/link/link_value.h"
#include "support/dropfile_test.h"

namespace kestrel {
namespace {

std::vector<std::string> File(const std::string& type, const std::string& handle) {
  return {type, handle, "38400", "Mystic 1.12 A48", "42", "Jane Q Doe", "JQD", "110", "45", "1", "3"};
}

class Door32Test : public testing::DropFileTest {
 protected:
  Door32Test() : DropFileTest({&ReadDoor32Sys, nullptr, "/BBS/NODE3/DOOR32.SYS", "door32.sys"}) {}
  void SetUp() override {
    DropFileTest::SetUp();
    unsetenv("KESTREL_COM1");
    clock.SetTime(13, 45, 10);
  }
  void Fresh() override {
    DropFileTest::Fresh();
    caller.drop_file_path = std::filesystem::current_path().string() + "/DOOR32.SYS";
  }
};

TEST_F(Door32Test, ReadsTheCallerAndNamesTheLink) {
  Write(File("2", "7"), "\n");
  ReadDoor32Sys();
  EXPECT_EQ(caller.drop_file_kind, kDoor32Sys);
  EXPECT_EQ(caller.connect_speed, "38400");
  EXPECT_EQ(caller.host_software, "Mystic 1.12 A48");
  EXPECT_EQ(caller.user_record, 42);
  EXPECT_EQ(caller.user_name, "Jane Q Doe");
  EXPECT_EQ(caller.first_name, "Jane");
  EXPECT_EQ(caller.last_name, "Q Doe");
  EXPECT_EQ(caller.alias, "JQD");
  EXPECT_EQ(caller.security_level, 110);
  EXPECT_EQ(caller.time_left_entry, 45);
  EXPECT_EQ(caller.ansi_mode, -1);
  EXPECT_EQ(caller.node_number, 3);
  EXPECT_EQ(caller.com_port, 1);
  EXPECT_EQ(caller.local_display, -1);
  EXPECT_EQ(caller.logon_time, "13:45");
  EXPECT_EQ(LinkValueFor(1).value, "fd:7,telnet");
  EXPECT_FALSE(std::filesystem::exists(dir + "/KESTRL.ERR"));
}

TEST_F(Door32Test, LinkFromTypeAndHandle) {
  struct Case {
    const char* type;
    const char* handle;
    const char* env;      // KESTREL_COM1, nullptr: unset
    const char* link;     // what port 1 opens
    const char* speed;
  } cases[] = {
      {"2", "5", nullptr, "fd:5,telnet", "38400"},
      {"1", "5", nullptr, "fd:5", "38400"},
      {" 2 ", " 12 ", nullptr, "fd:12,telnet", "38400"},
      {"2", "-2", nullptr, "fd:-2,telnet", "38400"},  // refused when opened: error 68
      {"2", "", nullptr, "/dev/ttyS0", "38400"},      // no handle: the port's own default
      {"2", "5", "fd:3", "fd:3", "38400"},            // the sysop's setting wins
      {"0", "5", nullptr, "/dev/ttyS0", "LOCAL"},     // a local call opens nothing
      {"", "", nullptr, "/dev/ttyS0", "LOCAL"},       // a missing line reads as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.handle);
    Fresh();
    if (c.env) setenv("KESTREL_COM1", c.env, 1);
    Write(File(c.type, c.handle), "\r\n");
    ReadDoor32Sys();
    unsetenv("KESTREL_COM1");
    EXPECT_EQ(caller.connect_speed, c.speed);
    if (c.env) setenv("KESTREL_COM1", c.env, 1);
    EXPECT_EQ(LinkValueFor(1).value, c.link);
    unsetenv("KESTREL_COM1");
  }
}

// Handle -1: the host hands no descriptor, its caller is on the standard streams
// and it speaks telnet itself; only a standard input that can carry a caller is taken.
TEST_F(Door32Test, NoHandleIsTheStandardStreamsWhenTheyCanCarryACaller) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const int saved_stdin = dup(STDIN_FILENO);
  struct Case {
    const char* name;
    int stdin_fd;     // what descriptor 0 is during the read
    const char* env;  // KESTREL_COM1, nullptr: unset
    const char* link;
    const char* origin;  // a part of the origin the diagnostics quote
  } cases[] = {
      {"a pipe", pipe_ends[0], nullptr, "stdio", "(-1: no handle, so the standard streams)"},
      {"/dev/null", -1, nullptr, "fd:-1", "standard input is no terminal, socket or pipe"},
      {"the sysop's setting", pipe_ends[0], "fd:3", "fd:3", "KESTREL_COM1=fd:3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    const int in = c.stdin_fd >= 0 ? c.stdin_fd : open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(dup2(in, STDIN_FILENO), 0);
    if (c.stdin_fd < 0) close(in);
    if (c.env) setenv("KESTREL_COM1", c.env, 1);
    Write(File("2", "-1"), "\n");
    ReadDoor32Sys();
    EXPECT_EQ(caller.connect_speed, "38400");
    const LinkValue chosen = LinkValueFor(1);
    EXPECT_EQ(chosen.value, c.link);
    EXPECT_NE(chosen.origin.find(c.origin), std::string::npos) << chosen.origin;
    // Said once the link opens, so a sysop sees why the streams became the link.
    EXPECT_EQ(chosen.note.empty(), std::string(c.link) != "stdio") << chosen.note;
    unsetenv("KESTREL_COM1");
  }
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

TEST_F(Door32Test, ShortOrOddFilesReadAsTheRulesSay) {
  Write({"2", "4", "0", "host", "x"});  // five lines; a name that is no number
  ReadDoor32Sys();
  EXPECT_EQ(caller.user_record, 0);
  EXPECT_EQ(caller.user_name, "");
  EXPECT_EQ(caller.time_left_entry, 0);
  EXPECT_EQ(caller.ansi_mode, 0);
  EXPECT_EQ(caller.connect_speed, "0");

  Fresh();
  Write({"2", "4", "0", "host", "1", "N", "A", "99999999999", "45", "0", "1"});
  testing::RaisedError e = ReadExpectingError();  // a security level beyond 32 bits
  EXPECT_EQ(e.number, 6);
  EXPECT_EQ(e.line, 35);

  Fresh();
  std::filesystem::remove("door32.sys");
  testing::RaisedError missing = ReadExpectingError();
  EXPECT_EQ(missing.number, 53);
  EXPECT_EQ(missing.line, 35);
}

}  // namespace
}  // namespace kestrel
