/*
 * Checks how a raised error picks its line number, reaches the installed trap, and ends the
 * program when no trap can take it. The throwing trap turns an error into a Raised exception, so a
 * test can catch it and read both values. The recording trap leaves its calls in a shared global
 * list, which has to be cleared before a test counts them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/system/errors.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

struct Raised {
  int number;
  int line;
};

std::vector<Raised> g_seen;

void ThrowTrap(int number, int line) { throw Raised{number, line}; }

// A trap that fails itself: the second error must not come back here.
void FailingTrap(int number, int line) {
  g_seen.push_back({number, line});
  RaiseError(kDeviceIoError);
}

class ErrorsTest : public testing::KestrelTest {};

TEST_F(ErrorsTest, TheInnermostNumberedPointIsReported) {
  InstallErrorTrap(ThrowTrap);
  EXPECT_EQ(CurrentErrorLine(), 0);
  try {
    NumberedPoint outer(9906);
    {
      // While inner lives it hides outer, and Set moves that same point from 30 to 31; closing the
      // scope brings 9906 back.
      NumberedPoint inner(30);
      EXPECT_EQ(CurrentErrorLine(), 30);
      inner.Set(31);
      EXPECT_EQ(CurrentErrorLine(), 31);
    }
    EXPECT_EQ(CurrentErrorLine(), 9906);
    RaiseError(kOverflow);
  } catch (const Raised& r) {
    EXPECT_EQ(r.number, 6);
    EXPECT_EQ(r.line, 9906);
  }
  EXPECT_EQ(CurrentErrorLine(), 0);  // points end with their scope, also when unwound
}

TEST_F(ErrorsTest, AnExplicitLocationOverridesThePointInForce) {
  InstallErrorTrap(ThrowTrap);
  NumberedPoint point(21);
  try {
    RaiseErrorAt(kFileNotFound, 30);
  } catch (const Raised& r) {
    EXPECT_EQ(r.number, 53);
    EXPECT_EQ(r.line, 30);
  }
}

TEST_F(ErrorsTest, WithoutATrapOrInsideOneTheProgramEnds) {
  try {
    RaiseError(kOverflow);
    FAIL() << "returned";
  } catch (const testing::ProgramEnded& e) {
    EXPECT_EQ(e.code, 1);
  }

  ResetErrors();
  g_seen.clear();
  InstallErrorTrap(FailingTrap);
  try {
    RaiseErrorAt(kDiskFull, 7);
    FAIL() << "returned";
  } catch (const testing::ProgramEnded& e) {
    EXPECT_EQ(e.code, 1);
  }
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].number, 61);
  EXPECT_EQ(g_seen[0].line, 7);
}

TEST_F(ErrorsTest, SystemFailuresMapToErrorNumbers) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 53}, {ENOTDIR, 76}, {EACCES, 70}, {EPERM, 70},       {EROFS, 70},
      {ENOSPC, 61}, {EDQUOT, 61},  {EFBIG, 61},  {ENAMETOOLONG, 64}, {EISDIR, 75},
      {EIO, 57},    {ENXIO, 57},
  };
  for (const auto& [err, number] : cases) {
    SCOPED_TRACE(err);
    EXPECT_EQ(ErrorFromErrno(err), number);
  }
}

}  // namespace
}  // namespace kestrel
