// The sysop's diagnostics line on standard error: one line whatever the cause
// quotes, and none at all where standard error is the caller's link.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/diagnostics.h"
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
