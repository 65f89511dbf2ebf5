// The headless console's socket, in the test's own process: where it goes, which
// run directories it refuses, what it leaves behind, and the viewer's side of
// the conversation on a real socket (screens only when the last was drawn).
#include "platform/attach/console_share.h"
#include "platform/attach/console_viewer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/attach/share_protocol.h"
#include "platform/console/console.h"
#include "platform/system/clock.h"
#include "support/fakes.h"

namespace kestrel::testing {
namespace {

// Plays both ends of the conversation in one thread: the door's side through the share functions,
// the viewer's through a plain socket held in client. Each test points KESTREL_RUN_DIR at its own
// scratch path, and tests that need the socket call Listen before Connect, since Connect looks for
// node 1's path there. Nothing runs in the background, so the door only moves when a test calls
// into it, which Next does before it reads. TearDown resets the share state, which would otherwise
// carry over to the next test in the process.
class ConsoleShareTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    // Only named here, not created: some tests need Listen to make the directory, others put a
    // link or a directory of their own at this path first.
    run_dir = dir + "/run";
    setenv("KESTREL_RUN_DIR", run_dir.c_str(), 1);
  }
  void TearDown() override {
    share::Reset();
    if (client >= 0) close(client);
    unsetenv("KESTREL_RUN_DIR");
    KestrelTest::TearDown();
  }
  bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
  }
  // A viewer's connection that has said what it is for.
  void Connect(char what) {
    // SOCK_SEQPACKET keeps message boundaries: one send arrives as one recv, so neither side needs
    // a length prefix. The ASSERTs below leave only this helper; the calling test carries on after
    // a failure.
    client = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = share::SocketPath(run_dir, 1);
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string hello{share::kHello, what};
    ASSERT_EQ(send(client, hello.data(), hello.size(), 0), 2);
  }
  // What the door sent, "" when nothing came.
  std::string Next() {
    WaitOnIdleWatches(50);  // as the door's wait at the end of a pass
    share::Service();
    pollfd p{client, POLLIN, 0};
    // Waits up to 100 ms more for the answer. A closed connection also polls readable, but recv
    // then gives 0, so "" covers both silence and a close.
    if (poll(&p, 1, 100) <= 0) return "";
    std::string buf(share::kLargestMessage, '\0');
    ssize_t n = recv(client, buf.data(), buf.size(), MSG_DONTWAIT);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  void Say(const std::string& m) { ASSERT_EQ(send(client, m.data(), m.size(), 0), static_cast<ssize_t>(m.size())); }

  std::string run_dir;
  int client = -1;
};

share::NodeInfo Caller() { return {1, "Ada Caller", 42, "192.0.2.7:4000"}; }

TEST_F(ConsoleShareTest, RunDirectoryFollowsTheSettingsInTurn) {
  const std::string uid = std::to_string(geteuid());
  const std::string fallback = geteuid() == 0 ? "/run/tarnwick" : "/tmp/tarnwick-" + uid;
  // The first setting that is not empty wins. KESTREL_RUN_DIR is taken as it stands, while
  // XDG_RUNTIME_DIR gets "/tarnwick" added; an empty string counts as unset.
  struct Case {
    const char* run_dir;
    const char* xdg;
    std::string expected;
  } cases[] = {
      {"/srv/bbs/run", "/run/user/7", "/srv/bbs/run"},
      {nullptr, "/run/user/7", "/run/user/7/tarnwick"},
      {nullptr, nullptr, fallback},
      {"", "", fallback},
  };
  const char* old_xdg = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv and unsetenv may invalidate the pointer getenv gave. Afterwards old_xdg
  // is only tested for null, to tell unset from empty.
  std::string saved = old_xdg ? old_xdg : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    c.run_dir ? setenv("KESTREL_RUN_DIR", c.run_dir, 1) : unsetenv("KESTREL_RUN_DIR");
    c.xdg ? setenv("XDG_RUNTIME_DIR", c.xdg, 1) : unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(share::RunDirectory(), c.expected);
  }
  old_xdg ? setenv("XDG_RUNTIME_DIR", saved.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(ConsoleShareTest, CreatesTheDirectoryAndSocketPrivateWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so the 0700 and 0600 below must come from Listen
  // itself. The umask is process-wide, hence the restore straight after.
  mode_t old = umask(0);
  share::Listen(1, &Caller);
  umask(old);
  ASSERT_TRUE(share::Listening());
  struct stat d {}, s {};
  ASSERT_EQ(lstat(run_dir.c_str(), &d), 0);
  ASSERT_EQ(lstat((run_dir + "/node1.sock").c_str(), &s), 0);
  EXPECT_EQ(d.st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(s.st_mode));
  EXPECT_EQ(s.st_mode & 07777, 0600u);
  share::Close();
  EXPECT_FALSE(Exists(run_dir + "/node1.sock"));
}

TEST_F(ConsoleShareTest, RefusesARunDirectoryThatIsALinkOrAnotherUsers) {
  std::filesystem::create_directory(dir + "/elsewhere");
  ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), run_dir.c_str()), 0);
  share::Listen(1, &Caller);
  EXPECT_FALSE(share::Listening());
  EXPECT_FALSE(Exists(dir + "/elsewhere/node1.sock"));

  // The skip leaves the test here, after the link half has already been checked.
  if (geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  unlink(run_dir.c_str());
  ASSERT_EQ(mkdir(run_dir.c_str(), 0700), 0);
  // Mode 0700 passes on its own, so the owner is the only reason left to refuse.
  ASSERT_EQ(chown(run_dir.c_str(), 65534, 65534), 0);
  share::Listen(1, &Caller);
  EXPECT_FALSE(share::Listening());
  EXPECT_FALSE(Exists(run_dir + "/node1.sock"));
}

// Where another user may write, they may put a socket of their own in the
// node's place, so such a directory is not used, whoever owns it.
TEST_F(ConsoleShareTest, RefusesARunDirectoryOthersMayWriteIn) {
  // Reading by others is fine (0755); a write bit for group (0770) or others (0702) is not, and
  // the sticky bit in 01777 does not excuse it.
  struct Case {
    mode_t mode;
    bool used;
  } cases[] = {{0700, true}, {0755, true}, {0777, false}, {01777, false}, {0770, false}, {0702, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode));
    ASSERT_EQ(mkdir(run_dir.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, 0777 becoming 0755 under 022, so chmod sets the exact
    // bits.
    ASSERT_EQ(chmod(run_dir.c_str(), c.mode), 0);
    share::Listen(1, &Caller);
    EXPECT_EQ(share::Listening(), c.used);
    EXPECT_EQ(Exists(run_dir + "/node1.sock"), c.used);
    EXPECT_EQ(share::RunDirectoryFault(run_dir).empty(), c.used) << share::RunDirectoryFault(run_dir);
    share::Close();
    // Works only on an empty directory, so it also proves that Close took the socket away.
    ASSERT_EQ(rmdir(run_dir.c_str()), 0);
  }
}

TEST_F(ConsoleShareTest, LeavesASocketAnotherDoorTookInPlace) {
  share::Listen(1, &Caller);
  ASSERT_TRUE(share::Listening());
  const std::string path = run_dir + "/node1.sock";
  // Frees the name while the first listener stays open; bind fails on a path that exists.
  unlink(path.c_str());
  int other = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  share::Close();
  EXPECT_TRUE(Exists(path)) << "the other door's socket was removed";
  close(other);
}

TEST_F(ConsoleShareTest, SendsAScreenOnlyWhenTheLastWasDrawnAndTakesKeys) {
  share::Listen(1, &Caller);
  console::PutText(1, 1, "first", 15, 0);
  Connect(share::kAttach);
  std::string info = Next();
  share::NodeInfo told;
  ASSERT_TRUE(share::ReadInfo(info, told));
  EXPECT_EQ(told.node, 1);
  EXPECT_EQ(told.caller, "Ada Caller");
  EXPECT_EQ(told.address, "192.0.2.7:4000");
  EXPECT_EQ(told.minutes_left, 42);
  std::string screen = Next();
  ASSERT_EQ(screen.size(), share::kScreenMessage);
  // Byte 0 is the message kind, then each cell is a character and its attribute: 15 on 0 gives
  // 0x0f.
  EXPECT_EQ(screen.substr(1, 2), std::string("f\x0f"));
  EXPECT_TRUE(share::ViewerAttached());

  // Not drawn yet: changes wait, then come as one screen as it stands.
  console::PutText(1, 1, "second", 14, 1);
  console::PutText(2, 1, "third", 7, 0);
  EXPECT_EQ(Next(), "");
  Say(std::string(1, share::kDrawn));
  screen = Next();
  ASSERT_EQ(screen.size(), share::kScreenMessage);
  // Foreground 14 on background 1 is 1 * 16 + 14 = 0x1e. "second" has replaced "first", and no
  // screen in between was queued.
  EXPECT_EQ(screen.substr(1, 2), std::string("s\x1e"));
  // A row is 80 cells of two bytes, so row 2 starts 160 bytes after row 1.
  EXPECT_EQ(screen[1 + 160], 't');
  Say(std::string(1, share::kDrawn));
  EXPECT_EQ(Next(), "") << "an unchanged screen is not sent again";

  Say(std::string{share::kKey, '\0', 0x48});
  Say(std::string{share::kKey, 'a', 'b', 'c'});  // no key is three bytes: dropped
  Say(std::string{share::kKey, 'y'});
  // The length is given because the key starts with a NUL. No Service call comes between Say and
  // here, so TakeKey has to read the waiting messages itself; keys come out in the order sent.
  EXPECT_EQ(share::TakeKey(), std::string("\0\x48", 2));
  EXPECT_EQ(share::TakeKey(), "y");
  EXPECT_EQ(share::TakeKey(), "");

  close(client);
  // Keeps TearDown from closing the same descriptor number twice.
  client = -1;
  WaitOnIdleWatches(50);
  share::Service();
  EXPECT_FALSE(share::ViewerAttached()) << "a vanished viewer is dropped";
}

TEST_F(ConsoleShareTest, AListingIsAnsweredAndClosedWithoutTakingTheViewerPlace) {
  share::Listen(1, &Caller);
  Connect(share::kList);
  std::string info = Next();
  ASSERT_GE(info.size(), 5u);
  EXPECT_EQ(info[0], share::kInfo);
  EXPECT_EQ(Next(), "") << "closed after the answer";
  EXPECT_FALSE(share::ViewerAttached());
}

}  // namespace
}  // namespace kestrel::testing
