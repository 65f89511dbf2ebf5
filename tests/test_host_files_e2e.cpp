// The host's drop file where the host keeps it: beside an old copy whose name
// differs only in case, and in a node directory the door may not write in. The
// real door on a socket, a caller who quits at the main menu, and the files
// compared afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system/replace.h"
#include "support/door_harness.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

constexpr uid_t kNobody = 65534;

void SetModified(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Quits at the main menu; true when the door ended with 0.
bool QuitAtTheMenu(DoorCall& call) {
  if (!call.ToMainMenu()) {
    ADD_FAILURE() << "no main menu:\n" << call.caller.seen;
    return false;
  }
  call.Answer("Q\r", "reloads.");
  return call.door.Wait(15000) == 0;
}

std::string Config(const std::string& drop_file) {
  return drop_file + "\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\n";
}

TEST(HostFiles, TwinNamesTakeTheConfigurationsSpellingElseTheNewest) {
  struct Case {
    const char* name;
    const char* configured;
    time_t old_time, fresh_time;
  };
  const Case cases[] = {
      // The old upper-case file is even the newer one: the spelling decides.
      {"spelled as the configuration wrote it", "door.sys", 2000000000, 1900000000},
      {"a spelling on disk neither way: the newest", "Door.Sys", 1900000000, 2000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorCall call;
    const std::string old_file = DoorSysText(30);
    call.files.Write("tarnwick.cfg", Config(c.configured));
    call.files.Write("DOOR.SYS", old_file);
    call.files.Write("door.sys", DoorSysText(60));
    SetModified(call.files.dir() + "/DOOR.SYS", c.old_time);
    SetModified(call.files.dir() + "/door.sys", c.fresh_time);
    ASSERT_TRUE(QuitAtTheMenu(call)) << call.caller.seen;
    std::string minutes = call.files.Line("door.sys", 19);
    EXPECT_TRUE(minutes == "60" || minutes == "59") << "the host's file is read and written: " << minutes;
    EXPECT_EQ(call.files.Read("DOOR.SYS"), old_file) << "the old one is left alone";
  }
}

TEST(HostFiles, ANodeDirectoryTheDoorMayNotWriteInGetsItsDropFileRewrittenInPlace) {
  DoorCall call;
  const std::string node = call.files.dir() + "/node";
  call.files.Write("tarnwick.cfg", Config("NODE/DOOR.SYS"));
  call.files.Write("node/door.sys", DoorSysText(60) + std::string(200, ' '));
  chmod((node + "/door.sys").c_str(), 0666);
  chmod(node.c_str(), 0555);
  if (geteuid() == 0) {
    // Root makes files anywhere: the door runs as an ordinary user, in a
    // directory of its own, as a host hands it a node it owns itself.
    ASSERT_EQ(chown(call.files.dir().c_str(), kNobody, kNobody), 0);
    for (const char* name : {"door.log", "tarnwick.cfg", "TARNWICK.DAT"})
      chown((call.files.dir() + "/" + name).c_str(), kNobody, kNobody);
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", call.options.binary};
    args.insert(args.end(), call.options.args.begin(), call.options.args.end());
    call.options.binary = "/usr/bin/setpriv";
    call.options.args = args;
  }
  struct stat before;
  ASSERT_EQ(stat((node + "/door.sys").c_str(), &before), 0);
  bool ended = QuitAtTheMenu(call);
  chmod(node.c_str(), 0755);
  ASSERT_TRUE(ended) << call.caller.seen << call.files.Read("KESTRL.ERR");
  std::string minutes = call.files.Line("node/door.sys", 19);
  EXPECT_TRUE(minutes == "60" || minutes == "59") << minutes;
  EXPECT_EQ(call.files.Line("node/door.sys", 10), "Ada Caller");
  EXPECT_EQ(call.files.Read("node/door.sys").find(std::string(200, ' ')), std::string::npos)
      << "the old tail is cut off";
  struct stat after;
  ASSERT_EQ(stat((node + "/door.sys").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(call.files.Read("KESTRL.ERR").size()) << call.files.Read("KESTRL.ERR");
}

// ---- The host's disk failing ----

bool HaveStrace() {
  int status = -1;
  ShellOutput("strace -qq -o /dev/null true >/dev/null 2>&1", &status);
  return status == 0;
}

// The door run under strace, which makes one system call fail (or kills the
// door there): `faults` are strace's options.
void UnderStrace(DoorCall& call, const std::vector<std::string>& faults) {
  std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null"};
  args.insert(args.end(), faults.begin(), faults.end());
  args.push_back(call.options.binary);
  args.insert(args.end(), call.options.args.begin(), call.options.args.end());
  call.options.binary = "/usr/bin/strace";
  call.options.args = args;
}

// The call as far as it goes: to the menu and out, or to the door's end.
int RunToTheEnd(DoorCall& call) {
  if (call.Start() && call.caller.AnswerProbe() && call.caller.WaitFor(kMenuPrompt, 10000))
    call.Answer("Q\r", "reloads.");
  return call.door.Wait(20000);
}

std::vector<std::string> Leftovers(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().filename());
  return found;
}

// Each fault in turn, at each of its calls: a disk error is never a missing
// file, the drop file keeps exactly who may read it, and a failure leaves it
// byte for byte as the host wrote it.
TEST(HostFiles, DiskFaultsAtTheDropFileNeverWidenItsReadersNorCostTheCaller) {
  if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
  struct Fault {
    const char* name;
    std::string calls, error;
    bool on_the_file;  // only the drop file's own calls (-P), else the first of any
    int times;         // the fault at its 1st, 2nd ... call
  };
  const Fault faults[] = {
      {"looking at, opening or reading DOOR.SYS", "newfstatat,statx,openat,read,pread64", "EIO", true, 10},
      {"the owner and group refused", "fchown", "EPERM", false, 2},
      {"the mode refused", "fchmod", "EIO", false, 2},
      // The door renames only to put a file in place; strace's -P sees only the temporary name.
      {"the rename", "rename,renameat,renameat2", "EIO", false, 1},
  };
  const gid_t group = 100;  // the host reads DOOR.SYS through its group
  for (const Fault& f : faults) {
    for (int k = 1; k <= f.times; ++k) {
      SCOPED_TRACE(std::string(f.name) + ", call " + std::to_string(k));
      DoorCall call;
      const std::string path = call.files.dir() + "/DOOR.SYS";
      call.files.Write("tarnwick.cfg", Config(path));
      const std::string original = call.files.Read("DOOR.SYS");
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 0, group), 0);
      }
      struct stat before;
      ASSERT_EQ(stat(path.c_str(), &before), 0);
      std::vector<std::string> strace = {"-e", "trace=" + f.calls, "-e",
                                         "inject=" + f.calls + ":error=" + f.error + ":when=" + std::to_string(k)};
      if (f.on_the_file) strace.insert(strace.begin(), {"-P", path});
      int err = open((call.files.dir() + "/err.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      call.options.fds.push_back({2, err});
      UnderStrace(call, strace);
      const int code = RunToTheEnd(call);
      close(err);
      struct stat after;
      ASSERT_EQ(stat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, 0640u);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(Leftovers(call.files.dir(), ".DOOR.SYS."), std::vector<std::string>{});
      if (code == 0) {
        const std::string minutes = call.files.Line("DOOR.SYS", 19);
        EXPECT_TRUE(minutes == "60" || minutes == "59") << "written back: " << minutes;
        EXPECT_EQ(call.files.Line("DOOR.SYS", 14), "SECRET");
      } else {
        EXPECT_EQ(code, 1);
        EXPECT_EQ(call.files.Read("DOOR.SYS"), original);
        EXPECT_EQ(call.files.Read("KESTRL.ERR").rfind("Kestrel: ERROR #", 0), 0u) << call.files.Read("KESTRL.ERR");
        // The sysop's line names the file and the system's error, not a second look's.
        if (f.on_the_file) {
          const std::string said = call.files.Read("err.txt");
          EXPECT_NE(said.find(path), std::string::npos) << said;
          EXPECT_NE(said.find("Input/output error"), std::string::npos) << said;
        }
      }
    }
  }
}

// A write-back that fails says which file, at which step and why; an
// interrupted call of it is made again and costs nothing.
TEST(HostFiles, AWriteBackFailureNamesTheFileTheStepAndTheError) {
  if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
  struct Fault {
    std::string calls, error;
    int when;
    const char* step;  // in the sysop's line; "" when the write-back must succeed
    bool on_the_file = false;  // only the drop file's own calls (-P)
  };
  const Fault faults[] = {
      {"fsync", "EIO", 1, "flushing"},
      {"rename,renameat,renameat2", "EIO", 1, "renaming"},
      {"fsync", "EINTR", 1, ""},
      {"rename,renameat,renameat2", "EINTR", 1, ""},
      {"fchmod", "EINTR", 1, ""},
      {"openat", "EINTR", 1, "", true},
      {"openat", "EINTR", 2, "", true},
      {"openat", "EINTR", 3, "", true},
      {"newfstatat,statx,fstat", "EINTR", 1, "", true},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.calls + " " + f.error + " at call " + std::to_string(f.when));
    DoorCall call;
    // Mixed case as the host wrote it: the sysop reads it so.
    std::filesystem::create_directories(call.files.dir() + "/Node1");
    const std::string path = call.files.dir() + "/Node1/Door.Sys";
    call.files.Write("Node1/Door.Sys", call.files.Read("DOOR.SYS"));
    call.files.Write("tarnwick.cfg", Config(path));
    const std::string original = call.files.Read("Node1/Door.Sys");
    int err = open((call.files.dir() + "/err.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    call.options.fds.push_back({2, err});
    std::vector<std::string> strace = {"-e", "trace=" + f.calls, "-e",
                                       "inject=" + f.calls + ":error=" + f.error + ":when=" + std::to_string(f.when)};
    if (f.on_the_file) strace.insert(strace.begin(), {"-P", path});
    UnderStrace(call, strace);
    const int code = RunToTheEnd(call);
    close(err);
    const std::string said = call.files.Read("err.txt");
    if (std::string(f.step).empty()) {
      EXPECT_EQ(code, 0) << said;
      EXPECT_NE(call.files.Read("Node1/Door.Sys"), original);
      continue;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(call.files.Read("Node1/Door.Sys"), original);
    EXPECT_NE(said.find("cannot write back " + path), std::string::npos) << said;
    EXPECT_NE(said.find(f.step), std::string::npos) << said;
    EXPECT_NE(said.find("Input/output error"), std::string::npos) << said;
    EXPECT_EQ(said.find("NODE1"), std::string::npos) << said;
  }
}

// A file rewritten in place (here because its mode could not be set on a new
// copy) and the door killed after the new bytes went in, before or after the
// old end was cut: the next start's look leaves it old or new, never both.
TEST(HostFiles, AKillInAnInPlaceRewriteIsMadeWholeAtTheNextStart) {
  if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
  DoorCall reference;
  reference.files.Write("tarnwick.cfg", Config(reference.files.dir() + "/DOOR.SYS"));
  ASSERT_EQ(RunToTheEnd(reference), 0);
  std::vector<std::string> expected = LinesOf(reference.files.Read("DOOR.SYS"));
  ASSERT_GT(expected.size(), 19u);
  for (const char* kill_at : {"pwrite64", "ftruncate"}) {
    SCOPED_TRACE(std::string("killed after ") + kill_at);
    DoorCall call;
    const std::string path = call.files.dir() + "/DOOR.SYS";
    call.files.Write("tarnwick.cfg", Config(path));
    // A longer old file, so new bytes over it leave its end behind until the cut.
    call.files.Write("DOOR.SYS", call.files.Read("DOOR.SYS") + std::string(200, ' ') + "\r\n");
    const std::string original = call.files.Read("DOOR.SYS");
    UnderStrace(call, {"-e", "trace=fchmod," + std::string(kill_at), "-e", "inject=fchmod:error=EPERM", "-e",
                       "inject=" + std::string(kill_at) + ":signal=SIGKILL:when=1"});
    EXPECT_EQ(RunToTheEnd(call), 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(call.files.dir() + "/.DOOR.SYS.unfinished")) << "no journal";
    const std::string said = FinishCutShortReplacement(path);
    EXPECT_NE(said.find(path), std::string::npos) << said;
    EXPECT_NE(said.find("the new set is finished"), std::string::npos) << said;
    std::vector<std::string> got = LinesOf(call.files.Read("DOOR.SYS"));
    ASSERT_EQ(got.size(), expected.size() + 1) << call.files.Read("DOOR.SYS");  // the old blank line is kept
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i == 18) continue;  // 19: the minutes left, which a minute's change may move
      EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
    }
    EXPECT_EQ(Leftovers(call.files.dir(), ".DOOR.SYS."), std::vector<std::string>{});
  }
}

// The door's own log on a disk that fills during the call costs the caller
// nothing; a log that cannot be opened at start-up is the sysop's set-up fault.
TEST(HostFiles, AFullLogDiskSkipsTheLineAndTheCallEndsInOrder) {
  if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    const char* name;
    std::string fault;
    int code;
  } cases[] = {
      // The start's lines went in (two blank ones, the alias for the one command
      // word); the disk is full at "Program ended at:".
      {"full at the last line", "inject=write:error=ENOSPC:when=4", 0},
      {"no log at start-up", "inject=openat:error=EIO:when=1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorCall call;
    const std::string log = call.files.dir() + "/door.log";
    call.files.Write("tarnwick.cfg", "DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\n" + log + "\r\n");
    const std::string original = call.files.Read("DOOR.SYS");
    int err = open((call.files.dir() + "/err.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    call.options.fds.push_back({2, err});
    UnderStrace(call, {"-P", log, "-e", "trace=openat,write", "-e", c.fault});
    const int code = RunToTheEnd(call);
    close(err);
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      EXPECT_NE(call.caller.seen.find("reloads."), std::string::npos) << "the goodbye";
      const std::string minutes = call.files.Line("DOOR.SYS", 19);
      EXPECT_TRUE(minutes == "60" || minutes == "59") << "written back: " << minutes;
      EXPECT_NE(call.files.Read("err.txt").find("cannot append to the door log " + log + ": No space left on device"),
                std::string::npos)
          << call.files.Read("err.txt");
      EXPECT_FALSE(std::filesystem::exists(call.files.dir() + "/KESTRL.ERR"));
    } else {
      EXPECT_EQ(call.files.Read("DOOR.SYS"), original);
      EXPECT_EQ(call.files.Read("KESTRL.ERR").rfind("Kestrel: ERROR #  57", 0), 0u) << call.files.Read("KESTRL.ERR");
    }
  }
}

// A door killed between its temporary file and the rename: the next call's
// write-back removes what it left, and only that.
TEST(HostFiles, AKilledDoorsTemporaryFileIsSweptByTheNextCall) {
  if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
  DoorCall killed;
  const std::string dir = killed.files.dir();
  const std::string path = dir + "/DOOR.SYS";
  killed.files.Write("tarnwick.cfg", Config(path));
  UnderStrace(killed, {"-e", "trace=rename,renameat,renameat2", "-e",
                       "inject=rename,renameat,renameat2:signal=SIGKILL"});
  EXPECT_EQ(RunToTheEnd(killed), 128 + SIGKILL);
  std::vector<std::string> left = Leftovers(dir, ".DOOR.SYS.");
  ASSERT_EQ(left.size(), 1u) << "the kill left its temporary file";
  const std::string old_temp = dir + "/" + left[0];
  SetModified(old_temp, time(nullptr) - 120);
  // Beside it: a door's write in progress, another user's file, other names.
  const std::vector<std::string> kept = {".DOOR.SYS.fresh1", ".DOOR.SYS.other1", ".DOOR.SYS.bak", ".DOOR.SYS.ab12345",
                                         ".door.log.abc123"};
  for (const std::string& name : kept) {
    killed.files.Write(name, "x");
    if (name != ".DOOR.SYS.fresh1") SetModified(dir + "/" + name, time(nullptr) - 120);
  }
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir + "/.DOOR.SYS.other1").c_str(), kNobody, kNobody), 0);
  }

  DoorCall next;
  next.options.cwd = dir;
  ASSERT_TRUE(QuitAtTheMenu(next)) << next.caller.seen;
  EXPECT_FALSE(std::filesystem::exists(old_temp));
  for (const std::string& name : kept) {
    if (name == ".DOOR.SYS.other1" && geteuid() != 0) continue;
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
  }
  const std::string written = killed.files.Line("DOOR.SYS", 19);
  EXPECT_TRUE(written == "60" || written == "59") << written;
}

}  // namespace
}  // namespace kestrel::testing
