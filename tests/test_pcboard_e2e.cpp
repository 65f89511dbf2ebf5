// PCBoard calls through the real door: the host's files in a directory, the
// caller on a socket (KESTREL_COM1=fd:K) who answers the ANSI probe and quits at
// the main menu. Afterwards every host file is compared byte for byte with what
// the writer must leave, and the failures leave them as the host wrote them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system/replace.h"
#include "support/tmux_session.h"
#include "test_pcboard_fixtures.h"

namespace kestrel::pcbtest {
namespace {

constexpr int kDoorLinkFd = 5;
constexpr uid_t kNobody = 65534;
constexpr auto kCallLimit = std::chrono::seconds(60);

int MinuteOfDayNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_hour * 60 + tm.tm_min;
}

std::string HourMinute(int minute_of_day) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minute_of_day / 60 % 24, minute_of_day % 60);
  return buf;
}

int Int16At(const std::string& rec, size_t offset) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(rec[offset + i]); };
  return static_cast<int16_t>(byte(0) | (byte(1) << 8));
}

struct CallResult {
  bool exited = false;
  int exit_code = -1;
  std::string sent;  // every byte the door sent the caller
};

class PcboardCallTest : public PcboardFixture {
 protected:
  void SetUp() override {
    PcboardFixture::SetUp();
    start_minute_ = MinuteOfDayNow();
  }

  // A PCBOARD.SYS whose caller logged on this minute, so the minutes used stay 0 or 1.
  std::string LoggedOnNow(std::string sys = PcboardSys()) {
    Put(sys, 52, I16(start_minute_));
    return sys;
  }

  void WriteConfig(const std::string& drop_file) {
    WriteFile("door.cfg", dir + "/" + drop_file + "\r\nTEST BBS\r\nSAM\r\nSYSOP\r\nreserved\r\n" +
                              dir + "/door.log\r\n");
  }

  // Runs the door for one caller who quits at the main menu.
  CallResult Call() {
    CallResult result;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      ADD_FAILURE() << "socketpair";
      return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
      // The link first: with the test's own standard streams closed, the socket
      // may sit on descriptor 0, 1 or 2.
      if (sv[1] == kDoorLinkFd)
        fcntl(kDoorLinkFd, F_SETFD, 0);
      else
        dup2(sv[1], kDoorLinkFd);  // the copy is not closed on exec
      int null_fd = open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd)
        if (null_fd != fd) dup2(null_fd, fd);
      if (null_fd > 2) close(null_fd);
      if (!stderr_path_.empty()) {
        int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0 && err != 2) {
          dup2(err, 2);
          close(err);
        }
      }
      // Root reads every file: a door that must find one unreadable runs as nobody.
      if (unprivileged_ && geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(126);
      setenv("KESTREL_COM1", ("fd:" + std::to_string(kDoorLinkFd)).c_str(), 1);
      setenv("KESTREL_CONSOLE", "none", 1);
      unsetenv("PCBDAT");
      std::string cfg = dir + "/door.cfg";
      if (!wrapper_.empty()) {  // strace, making one system call fail
        std::vector<const char*> argv;
        for (const std::string& w : wrapper_) argv.push_back(w.c_str());
        argv.insert(argv.end(), {TARNWICK_BINARY, cfg.c_str(), nullptr});
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
      }
      execl(TARNWICK_BINARY, "tarnwick", cfg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    auto deadline = std::chrono::steady_clock::now() + kCallLimit;
    size_t probes_answered = 0;
    bool quit_sent = false;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{sv[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 200))) < 0) break;
      if (p.revents & (POLLIN | POLLHUP)) {
        char buf[4096];
        ssize_t n = read(sv[0], buf, sizeof buf);
        if (n <= 0) break;  // the door has gone
        result.sent.append(buf, static_cast<size_t>(n));
      }
      // A terminal that answers the cursor-position query, then a caller who quits.
      size_t probes = 0;
      for (size_t at = result.sent.find("\x1b[6n"); at != std::string::npos;
           at = result.sent.find("\x1b[6n", at + 1))
        ++probes;
      for (; probes_answered < probes; ++probes_answered)
        [[maybe_unused]] ssize_t w = write(sv[0], "\x1b[1;1R", 6);
      size_t menu = result.sent.find("Main Menu");
      if (!quit_sent && menu != std::string::npos &&
          result.sent.find("> ", menu) != std::string::npos) {
        [[maybe_unused]] ssize_t w = write(sv[0], "Q\r", 2);
        quit_sent = true;
      }
    }
    close(sv[0]);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        result.exited = WIFEXITED(status);
        result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
        return result;
      }
      usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the door did not end in time; it sent:\n" << result.sent;
    return result;
  }

  // The time fields the clock decides: checked for range, then set to the values
  // the expected bytes hold, so the rest of the file compares exactly.
  void SettleTimeFields(std::string& sys) {
    ASSERT_EQ(sys.size(), 128u);
    int used = Int16At(sys, 54);
    int left = Int16At(sys, 109);
    EXPECT_TRUE(used == 0 || used == 1) << "minutes used " << used;
    EXPECT_TRUE(left == 45 || left == 44) << "minutes left " << left;
    Put(sys, 54, I16(0));
    Put(sys, 109, I16(45));
  }
  void SettleTimeLastOn(std::string& users_sys) {
    std::string at = users_sys.substr(134, 6);
    int end_minute = MinuteOfDayNow();
    EXPECT_TRUE(at == HourMinute(start_minute_) + " " || at == HourMinute(end_minute) + " ") << at;
    Put(users_sys, 134, "14:05 ");
  }

  // The files a USERS.SYS call must leave: `users_sys` as it came in, with the
  // writer's changes.
  void ExpectWrittenBack(const std::string& sys, const std::string& users_sys) {
    std::string written_sys = ReadFile("pcboard.sys");
    SettleTimeFields(written_sys);
    std::string expected_sys = sys;
    Put(expected_sys, 54, I16(0));
    EXPECT_EQ(written_sys, expected_sys);

    std::string written_users = ReadFile("users.sys");
    SettleTimeLastOn(written_users);
    std::string expected_users = users_sys;
    Put(expected_users, 39, Byte(1));
    Put(expected_users, 134, "14:05 ");
    Put(expected_users, 222, I16(34333));  // 31 December 1993 as a day number
    if (expected_users.size() == 285) Put(expected_users, 259, Padded("JQS", 26));
    EXPECT_EQ(written_users, expected_users);
    EXPECT_EQ(ReadFile("main/users"), UserFile());
  }

  int start_minute_ = 0;
  bool unprivileged_ = false;
  // A fresh directory with the host's files of a USERS.SYS call; PCBOARD.SYS as written.
  std::string FreshUsersSysCall(const std::string& users_sys) {
    TearDown();
    SetUp();
    std::string sys = LoggedOnNow();
    WriteHostFiles(sys);
    WriteFile("users.sys", users_sys);
    WriteConfig("users.sys");
    return sys;
  }
  static bool StraceWorks() {
    int status = -1;
    testing::ShellOutput("strace -qq -o /dev/null true >/dev/null 2>&1", &status);
    return status == 0;
  }

  std::vector<std::string> wrapper_;  // the door run under this command when set
  std::string stderr_path_;           // the door's standard error goes here when set
};

TEST_F(PcboardCallTest, PcboardSysCallLeavesTheFilesAsTheWriterMust) {
  std::string sys = LoggedOnNow();
  WriteHostFiles(sys);
  WriteConfig("pcboard.sys");
  CallResult r = Call();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.sent.find("Thank you for using"), std::string::npos);

  std::string written = ReadFile("pcboard.sys");
  SettleTimeFields(written);
  std::string expected = sys;
  Put(expected, 54, I16(0));
  EXPECT_EQ(written, expected);
  EXPECT_EQ(ReadFile("main/users"), UserFile());
  EXPECT_FALSE(std::filesystem::exists(dir + "/KESTRL.ERR"));
}

TEST_F(PcboardCallTest, UsersSysCallLeavesTheFilesAsTheWriterMust) {
  struct Case {
    const char* name;
    std::string users_sys;
  };
  const Case cases[] = {{"version 1450", UsersSys(1450)},
                        {"version 1500 with alias", UsersSys(1500, "1", "JQS")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string sys = LoggedOnNow();
    WriteHostFiles(sys);
    WriteFile("users.sys", c.users_sys);
    WriteConfig("users.sys");
    CallResult r = Call();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    ExpectWrittenBack(sys, c.users_sys);
  }
}

// The host's disk failing at one system call, each of its calls in turn: a disk
// error is never a missing file (a USERS.SYS written back blank), and an error
// at any step of the write-back leaves all three files byte for byte as they were.
TEST_F(PcboardCallTest, DiskFaultsNeverCostTheCallersRecord) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  struct Fault {
    const char* name;
    std::string file;  // "" for the first of the calls anywhere
    std::string calls, error;
    int times;
  };
  const Fault faults[] = {
      {"looking at or reading USERS.SYS", "users.sys", "newfstatat,statx,openat,read,pread64", "EIO", 8},
      {"looking at or reading PCBOARD.SYS", "pcboard.sys", "newfstatat,statx,openat,read,pread64", "EIO", 5},
      {"opening or reading the user file", "main/users", "openat,pread64", "EIO", 3},
      {"the second rename", "", "rename,renameat,renameat2", "EIO", 2},
      {"a full disk at the user record", "main/users", "pwrite64", "ENOSPC", 1},
  };
  const std::string users_in = UsersSys(1450);
  for (const Fault& f : faults) {
    int errors = 0;  // at least one of the calls is one the door cannot do without
    for (int k = 1; k <= f.times; ++k) {
      SCOPED_TRACE(std::string(f.name) + ", call " + std::to_string(k));
      const std::string sys = FreshUsersSysCall(users_in);
      wrapper_ = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + f.calls, "-e",
                  "inject=" + f.calls + ":error=" + f.error + ":when=" + std::to_string(k)};
      if (!f.file.empty()) wrapper_.insert(wrapper_.begin() + 1, {"-P", dir + "/" + f.file});
      CallResult r = Call();
      wrapper_.clear();
      ASSERT_TRUE(r.exited);
      if (r.exit_code == 0) {
        ExpectWrittenBack(sys, users_in);
      } else {
        ++errors;
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(ReadFile("pcboard.sys"), sys);
        EXPECT_EQ(ReadFile("users.sys"), users_in);
        EXPECT_EQ(ReadFile("main/users"), UserFile());
        EXPECT_EQ(ReadFile("KESTRL.ERR").rfind("Kestrel: ERROR #", 0), 0u) << ReadFile("KESTRL.ERR");
      }
      for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    }
    EXPECT_GT(errors, 0) << f.name << ": the fault never reached the door";
  }
}

// The door killed after each call of the write-back that changes a name or a
// record in turn: the next start's look finds the set whole again, every file
// old or every file new, and no copy or journal of the door's left behind.
TEST_F(PcboardCallTest, AKillAtAnyStepOfTheWriteBackIsMadeWholeAtTheNextStart) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const std::string users_in = UsersSys(1450);
  int mixed = 0;
  // strace counts each call apart, so each kind of call is a loop of its own.
  for (const std::string calls : {"link,linkat", "rename,renameat,renameat2", "pwrite64", "unlink,unlinkat"}) {
    bool finished = false;
    for (int k = 1; k <= 20 && !finished; ++k) {
      SCOPED_TRACE("killed after " + calls + " " + std::to_string(k));
      const std::string sys = FreshUsersSysCall(users_in);
      wrapper_ = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
                  "inject=" + calls + ":signal=KILL:when=" + std::to_string(k)};
      CallResult r = Call();
      wrapper_.clear();
      if (r.exited && r.exit_code == 0) {
        finished = true;  // no call left to kill at: the write-back as it must be
      } else {
        const std::string said = FinishCutShortReplacement(dir + "/users.sys");
        if (!said.empty()) {
          ++mixed;
          EXPECT_NE(said.find("pcboard.sys"), std::string::npos) << said;
          EXPECT_EQ(said.find("left as they are"), std::string::npos) << said;
        }
      }
      const bool old_set = ReadFile("pcboard.sys") == sys && ReadFile("users.sys") == users_in &&
                           ReadFile("main/users") == UserFile();
      if (!old_set) ExpectWrittenBack(sys, users_in);
      // Copies made before the journal, or left after it went, are the sweep's
      // once they are a minute old; no journal stays once the look is done.
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().find(".unfinished"), std::string::npos) << e.path();
      }
    }
    EXPECT_TRUE(finished) << calls;
  }
  EXPECT_GT(mixed, 2) << "the kills never fell inside the write-back";
  // And the door itself does the look at its next start.
  WriteHostFiles(LoggedOnNow());
  WriteFile("users.sys", users_in);
  // The second rename is PCBOARD.SYS's, after the journal's own.
  wrapper_ = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
              "inject=rename,renameat,renameat2:signal=KILL:when=2"};
  Call();
  EXPECT_TRUE(std::filesystem::exists(dir + "/.users.sys.unfinished")) << "the kill was to leave the set mixed";
  wrapper_.clear();
  CallResult next = Call();
  EXPECT_TRUE(next.exited && next.exit_code == 0);
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}

// What the look must not follow: a set the host has written again since the
// kill, and a journal that is not the door's own user's.
TEST_F(PcboardCallTest, TheNextStartsLookLeavesWhatIsNotTheDoorsToFinish) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const std::string users_in = UsersSys(1450);
  for (const bool host_wrote_again : {true, false}) {
    SCOPED_TRACE(host_wrote_again ? "the host wrote PCBOARD.SYS again" : "the journal is another user's");
    if (!host_wrote_again && geteuid() != 0) continue;  // only root can give a file away
    const std::string sys = FreshUsersSysCall(users_in);
    const std::string journal = dir + "/.users.sys.unfinished";
    // Killed with PCBOARD.SYS new beside the old USERS.SYS.
    wrapper_ = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                "inject=rename,renameat,renameat2:signal=KILL:when=2"};
    Call();
    wrapper_.clear();
    ASSERT_TRUE(std::filesystem::exists(journal));
    std::string host_sys = sys;
    host_sys[0] = 'X';
    if (host_wrote_again) {
      std::filesystem::remove(dir + "/pcboard.sys");
      WriteFile("pcboard.sys", host_sys);
    } else {
      ASSERT_EQ(chown(journal.c_str(), kNobody, kNobody), 0);
    }
    const std::string before_users = ReadFile("users.sys");
    const std::string said = FinishCutShortReplacement(dir + "/users.sys");
    EXPECT_NE(said.find("left as"), std::string::npos) << said;
    EXPECT_EQ(ReadFile("users.sys"), before_users);
    EXPECT_EQ(ReadFile("users.sys"), users_in);
    if (host_wrote_again) {
      EXPECT_EQ(ReadFile("pcboard.sys"), host_sys);
      EXPECT_FALSE(std::filesystem::exists(journal)) << "a journal the host overtook is done with";
    } else {
      EXPECT_TRUE(std::filesystem::exists(journal)) << "another user's file is not the door's to remove";
    }
  }
}

// A clean-up that fails after the set is whole (a placeholder, the journal or an
// old copy that cannot be removed) is an error that says which file, never a
// quiet success; the set itself is whole, old or new.
TEST_F(PcboardCallTest, AFailedCleanUpIsReported) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const std::string users_in = UsersSys(1450);
  int reported = 0;
  for (int k = 1; k <= 12; ++k) {
    SCOPED_TRACE("unlink " + std::to_string(k) + " fails");
    const std::string sys = FreshUsersSysCall(users_in);
    stderr_path_ = dir + "/../" + std::filesystem::path(dir).filename().string() + ".err";
    wrapper_ = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlink,unlinkat", "-e",
                "inject=unlink,unlinkat:error=EIO:when=" + std::to_string(k)};
    CallResult r = Call();
    wrapper_.clear();
    const std::string said = ReadFile(stderr_path_);
    std::filesystem::remove(stderr_path_);
    stderr_path_.clear();
    ASSERT_TRUE(r.exited);
    const size_t at = said.find("cannot remove ");
    if (at != std::string::npos) {
      ++reported;
      EXPECT_EQ(r.exit_code, 1) << said;
      EXPECT_NE(said.find(dir + "/.", at), std::string::npos) << said;
      EXPECT_NE(said.find("Input/output error", at), std::string::npos) << said;
    }
    const bool old_set = ReadFile("pcboard.sys") == sys && ReadFile("users.sys") == users_in;
    if (!old_set) ExpectWrittenBack(sys, users_in);
  }
  EXPECT_GT(reported, 2) << "no clean-up of the set's was reached";
}

TEST_F(PcboardCallTest, FailuresLeaveTheHostFilesAsTheyWere) {
  struct Case {
    const char* name;
    int pcboard_dat_lines;
    const char* speed;
    const char* error_line;  // the start of the KESTRL.ERR line, or "" for none
    int exit_code;           // 1 after a run-time error
  };
  const Case cases[] = {
      {"PCBOARD.DAT of 118 lines", 118, "9600 ", "Kestrel: ERROR #  62  in Line 60  ON ", 1},
      {"blank connect speed", 119, "     ", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string sys = LoggedOnNow(PcboardSys(c.speed));
    WriteHostFiles(sys);
    WriteFile("pcboard.dat", PcboardDat(UsersPath(), c.pcboard_dat_lines));
    WriteConfig("pcboard.sys");
    CallResult r = Call();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.sent, "") << "the caller's link is never opened";
    EXPECT_EQ(ReadFile("pcboard.sys"), sys);
    EXPECT_EQ(ReadFile("main/users"), UserFile());
    if (*c.error_line)
      EXPECT_EQ(ReadFile("KESTRL.ERR").rfind(c.error_line, 0), 0u) << ReadFile("KESTRL.ERR");
    else
      EXPECT_FALSE(std::filesystem::exists(dir + "/KESTRL.ERR"));
  }
}

TEST_F(PcboardCallTest, AnUnreadableUserFileIsLoggedAsError70) {
  std::string sys = LoggedOnNow();
  WriteHostFiles(sys);
  WriteConfig("pcboard.sys");
  chmod("main/users", 0);
  chmod(dir.c_str(), 0755);
  if (geteuid() == 0) {
    // The door as nobody writes its error file in its own directory.
    ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
    unprivileged_ = true;
  }
  CallResult r = Call();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1) << "a run-time error ends with status 1";
  EXPECT_EQ(r.sent, "") << "no call is served on a blank account";
  EXPECT_EQ(ReadFile("KESTRL.ERR").rfind("Kestrel: ERROR #  70  in Line 70  ON ", 0), 0u)
      << ReadFile("KESTRL.ERR");
  EXPECT_EQ(ReadFile("pcboard.sys"), sys);
  chmod("main/users", 0644);
  EXPECT_EQ(ReadFile("main/users"), UserFile());
}

}  // namespace
}  // namespace kestrel::pcbtest
