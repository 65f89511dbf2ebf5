// The host's drop file where the host keeps it: beside an old copy whose name
// differs only in case, and in a node directory the door may not write in. The
// real door on a socket, a caller who quits at the main menu, and the files
// compared afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/door_harness.h"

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

}  // namespace
}  // namespace kestrel::testing
