// The sysop's diagnostics line on standard error: one line whatever the cause
// quotes, and none at all where standard error is the caller's link.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/system/diagnostics.h"
#include "platform/system/system.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

class DiagnosticsTest : public testing::KestrelTest {};

std::string Diagnosed(const std::string& line) {
  ::testing::internal::CaptureStderr();
  Diagnose(line);
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(DiagnosticsTest, OneLineWhateverTheCauseHolds) {
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {"cannot open /bbs/DOOR.CFG: No such file or directory",
       "tarnwick: cannot open /bbs/DOOR.CFG: No such file or directory\n"},
      // A host's value with a line end or an escape in it splits nothing and draws nothing.
      {"KESTREL_COM1=x\n\x1b[2J\ry: bad", "tarnwick: KESTREL_COM1=x??[2J?y: bad\n"},
      {"caf\xc3\xa9 \x7f", "tarnwick: caf\xc3\xa9 ?\n"},
      // CSI as an 8-bit byte and as UTF-8, a cut character, an overlong ESC; whole ones stay.
      {"a\x9b" "2J b\xc2\x9b" "31m c\xe2\x94 d\xc0\x9b e\xe2\x94\x80\xf0\x9f\x98\x80",
       "tarnwick: a?2J b??31m c?? d?? e\xe2\x94\x80\xf0\x9f\x98\x80\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Diagnosed(c.line), c.shown);
  }
}

TEST_F(DiagnosticsTest, NothingOnAStandardErrorThatIsTheCallerLink) {
  SetStderrIsCallerLink(true);
  EXPECT_EQ(Diagnosed("cannot open TARNWICK.DAT"), "");
  ResetDiagnostics();
  EXPECT_NE(Diagnosed("cannot open TARNWICK.DAT"), "");
}

// A machine without /dev/log (a container, a host's chroot) still keeps each line,
// beside KESTRL.ERR, whatever standard error is.
TEST_F(DiagnosticsTest, WithoutASystemLogTheLinesAreAppendedToAFile) {
  struct stat st {};
  if (stat("/dev/log", &st) == 0) GTEST_SKIP() << "this machine has a system log";
  clock.SetDate(2026, 12, 22);
  clock.SetTime(9, 5, 7);
  SetStderrIsCallerLink(true);
  Diagnose("cannot open TARNWICK.DAT\x1b[2J");
  SetDiagnosticsNode(3);
  Diagnose("protocol driver \"sh x.sh\" ended with exit status 2");
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(ReadFile(kDiagnosticsFile),
            "12-22-2026 09:05:07 tarnwick[" + pid + "]: cannot open TARNWICK.DAT?[2J\r\n"
            "12-22-2026 09:05:07 tarnwick[" + pid + "]: node " + NodeLabel(3) + ": protocol driver \"sh x.sh\" ended with exit status 2\r\n");
}

TEST_F(DiagnosticsTest, SameOpenFileKnowsCopiesFromOthers) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int copy = dup(sv[0]);
  EXPECT_TRUE(SameOpenFile(sv[0], copy));
  EXPECT_FALSE(SameOpenFile(sv[0], sv[1]));  // the two ends are two sockets
  EXPECT_FALSE(SameOpenFile(sv[0], -1));
  close(copy);
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
}  // namespace kestrel
