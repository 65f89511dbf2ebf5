/*
 * Checks path lookup, text reading, appending, whole-file replacement and fixed-length records
 * against real files. Calls expected to raise run-time errors run through ErrorOf, which turns the
 * error trap into a C++ exception, or through InChild, where a forked child exits with the error
 * number. The child serves the tests that lower the file-size limit or give up root, since neither
 * may leak into the test process. Relative names and `dir` are used for the same files, so the
 * working directory must be `dir`.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/errors.h"
#include "platform/system/file_calls.h"
#include "platform/system/paths.h"
#include "platform/system/records.h"
#include "platform/system/replace.h"
#include "platform/system/text_io.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Carries the trap's two arguments up through the code under test to the catch in ErrorOf; the
// tests here compare the number.
struct Raised {
  int number;
  int line;
};

void ThrowTrap(int number, int line) { throw Raised{number, line}; }

// Gives the first error `action` raises, or nothing when it returns normally. The trap is not
// taken out on return, so a later direct call in the same test can still throw Raised. Statements
// in `action` after the raising call do not run.
template <class F>
std::optional<Raised> ErrorOf(F action) {
  ResetErrors();
  InstallErrorTrap(ThrowTrap);
  try {
    action();
  } catch (const Raised& r) {
    return r;
  }
  return std::nullopt;
}

// The trap of a forked child: the error number becomes its exit status.
void ExitTrap(int number, int) { _exit(number); }

// Runs `action` in a child process and returns its exit status (the error
// number it raised, 0 when it raised none, -1 when it died otherwise).
template <class F>
int InChild(F action) {
  // The child works on a copy of the process, so a changed limit or user id ends with it. A failed
  // EXPECT inside `action` would be lost the same way: only the exit status comes back.
  pid_t pid = fork();
  if (pid == 0) {
    ResetErrors();
    InstallErrorTrap(ExitTrap);
    action();
    // _exit skips exit handlers and stdio flushing, so output buffered before the fork is not
    // written a second time.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit status holds eight bits, enough for the numbers compared here, such as 70. A child
  // killed by a signal gives -1, which cannot be mistaken for an error number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted for comparison. Byte order puts
  // capitals first: "DOOR.SYS" comes before "door.sys".
  std::sort(names.begin(), names.end());
  return names;
}

class FilesTest : public testing::KestrelTest {};

TEST_F(FilesTest, PathsMatchComponentsWithoutRegardToCase) {
  WriteFile("Drop/node1/door.sys", "found\r\n");
  // Each spelling must reach the one file Drop/node1/door.sys: either slash, doubled slashes, an
  // absolute path, and "." or ".." steps on the way.
  const std::string cases[] = {
      "DROP\\NODE1\\DOOR.SYS",
      "drop/NODE1/DOOR.SYS",
      "Drop\\node1/Door.Sys",
      "DROP//NODE1\\\\door.sys",
      dir + "\\DROP\\NODE1\\DOOR.SYS",
      "./DROP/./NODE1/../NODE1/DOOR.SYS",
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    auto lines = ReadTextLines(path, 10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "found");
    EXPECT_TRUE(CanOpenForReading(path));
  }
  // A file that does not exist yet is spelled as asked, under the existing folders.
  EXPECT_EQ(ResolvePath("DROP\\NODE1\\NEW.TXT"), "Drop/node1/NEW.TXT");
  // Only "Drop" exists here, so it takes its spelling from the disk; from the first missing folder
  // on, the text stays as asked.
  EXPECT_EQ(ResolvePath("DROP\\NONE\\NEW.TXT"), "Drop/NONE/NEW.TXT");
}

// Sets a file's modification time to `seconds` after the epoch.
void SetModified(const std::string& path, time_t seconds) {
  // Access and modification times are both set. A failed ASSERT_EQ leaves only this helper, so the
  // calling test records the failure and goes on.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(FilesTest, TwinNamesTakeTheConfigurationsSpellingElseTheNewest) {
  struct Case {
    const char* name;
    time_t upper_time, lower_time;
    std::string preferred;  // the spelling the configuration gave, if any
    const char* taken;
  };
  // In the third row the upper-case file is newer (2000 against 1000) yet the lower-case one is
  // taken, because the preference names it exactly. In the fourth, "node/Door.Sys" matches neither
  // twin, so time decides again.
  const Case cases[] = {
      {"the newer lower-case file", 1000, 2000, "", "lower"},
      {"the newer upper-case file", 2000, 1000, "", "upper"},
      {"the configuration's spelling over a newer file", 2000, 1000, "node/door.sys", "lower"},
      {"a spelling that names neither falls back to the newest", 1000, 2000, "node/Door.Sys", "lower"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture object, so it is torn down and set up by hand between them; the
    // framework's own TearDown then matches the last SetUp.
    TearDown();
    SetUp();
    WriteFile("node/DOOR.SYS", "upper\r\n");
    WriteFile("node/door.sys", "lower\r\n");
    SetModified("node/DOOR.SYS", c.upper_time);
    SetModified("node/door.sys", c.lower_time);
    if (!c.preferred.empty()) PreferSpelling(c.preferred);
    // As start-up hands the path on: upper-cased, which names the old file exactly.
    EXPECT_EQ(ReadTextLines("NODE/DOOR.SYS", 1)[0], c.taken);
    ASSERT_FALSE(ErrorOf([] { ReplaceTextFile("NODE\\DOOR.SYS", {"new"}); }).has_value());
    const std::string other = std::string(c.taken) == "lower" ? "node/DOOR.SYS" : "node/door.sys";
    EXPECT_EQ(ReadFile(other), std::string(c.taken) == "lower" ? "upper\r\n" : "lower\r\n")
        << "the other twin is left alone";
    // Still exactly two names: the replacement made no third spelling and left no temporary file.
    EXPECT_EQ(Entries(dir + "/node"), (std::vector<std::string>{"DOOR.SYS", "door.sys"}));
  }
}

TEST_F(FilesTest, LineEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A CR is dropped only before an LF or as the last byte of the file, so "b\r" at the end reads
  // as "b" while "x\ry" stays whole. A final line end does not start another, empty line.
  const Case cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF alone", "a\nb\n", {"a", "b"}},
      {"mixed", "a\r\nb\nc\r\n", {"a", "b", "c"}},
      {"no last line end", "a\r\nb", {"a", "b"}},
      {"CR at the very end", "a\r\nb\r", {"a", "b"}},
      {"empty line kept", "a\r\n\r\nc", {"a", "", "c"}},
      {"lone CR is data", "x\ry\r\n", {"x\ry"}},
      {"empty file", "", {}},
      {"bytes above 127", "caf\xc3\xa9\n", {"caf\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("t.txt", c.bytes);
    // A count of -1 reads to the end of the file; a count of 2, as below, stops after two lines
    // even when more follow.
    EXPECT_EQ(ReadTextLines("t.txt", -1), c.lines);
  }
  WriteFile("t.txt", "1\n2\n3\n");
  EXPECT_EQ(ReadTextLines("t.txt", 2), (std::vector<std::string>{"1", "2"}));
}

TEST_F(FilesTest, ALongFileReadsAcrossBufferRefills) {
  std::string bytes;
  // The numbered lines take 2,390 bytes together and this one 20,001 with its LF, so the file
  // holds both many short lines and a single very long one. The long line lands at index 500,
  // after "0" to "499".
  std::string long_line(20000, 'x');
  for (int i = 0; i < 500; ++i) bytes += std::to_string(i) + "\r\n";
  bytes += long_line + "\n";
  WriteFile("big.txt", bytes);
  auto lines = ReadTextLines("big.txt", -1);
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(lines[499], "499");
  EXPECT_EQ(lines[500], long_line);
}

TEST_F(FilesTest, ReaderRaisesPastTheEnd) {
  WriteFile("t.txt", "only\r\n");
  TextReader reader;
  auto err = ErrorOf([&] {
    reader.Open("T.TXT");
    EXPECT_FALSE(reader.AtEnd());
    EXPECT_EQ(reader.ReadLine(), "only");
    // AtEnd turns true as soon as the last line has been handed out, so a loop that tests it first
    // does not run into the error raised by the next ReadLine.
    EXPECT_TRUE(reader.AtEnd());
    reader.ReadLine();
  });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->number, 62);
}

TEST_F(FilesTest, OpenFailuresBecomeRunTimeErrors) {
  WriteFile("here.txt", "x");
  fs::create_directory("folder");
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  // A missing last name gives 53, but a missing or unusable folder before it gives 76. The NUL
  // case passes its length, since a plain C string would end at "a". "FOLDER" is found as "folder"
  // despite its case and then refused with 75.
  const Case cases[] = {
      {"missing file", "missing.txt", 53},
      {"missing directory", "nodir/missing.txt", 76},
      {"file used as a directory", "here.txt/x.txt", 76},
      {"empty name", "", 64},
      {"name with a NUL", std::string("a\0b", 3), 64},
      {"a directory where a file is expected", "FOLDER", 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextReader reader;
    auto err = ErrorOf([&] { reader.Open(c.path); });
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->number, c.error);
    EXPECT_FALSE(reader.IsOpen());
  }
}

TEST_F(FilesTest, AnUnreadableFileIsPermissionDenied) {
  WriteFile("locked.txt", "secret\r\n");
  chmod("locked.txt", 0);
  // Others need search permission on the directory; without it the unprivileged child could be
  // stopped there and not at the file under test.
  chmod(dir.c_str(), 0755);
  // Root reads any file, so the open is made by an unprivileged child there.
  int status = InChild([] {
    // Status 99 keeps a failed change of user apart from the 70 the test expects.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(99);
    TextReader reader;
    reader.Open("locked.txt");
  });
  EXPECT_EQ(status, 70);
}

TEST_F(FilesTest, AppenderAddsLinesWithCrLf) {
  {
    // The inner block destroys the appender before the bytes are compared, as the second Open has
    // no Close of its own.
    TextAppender log;
    auto err = ErrorOf([&] {
      log.Open("Log.txt");
      log.WriteLine("first");
      log.Close();
      log.Open("LOG.TXT");  // the same file, found whatever its case
      log.WriteLine("second");
    });
    EXPECT_FALSE(err.has_value());
  }
  EXPECT_EQ(ReadFile("Log.txt"), "first\r\nsecond\r\n");
  // A single entry shows that "LOG.TXT" reopened "Log.txt" and did not create a twin beside it.
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"Log.txt"});

  TextAppender bad;
  auto err = ErrorOf([&] { bad.Open("nodir/log.txt"); });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->number, 76);
}

TEST_F(FilesTest, ReplaceKeepsTheNameOnDiskAndTheMode) {
  WriteFile("door.sys", "old\n");
  chmod("door.sys", 0640);
  auto err = ErrorOf([] { ReplaceTextFile("DOOR.SYS", {"new", "", "lines"}); });
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"door.sys"});
  // An empty string in the list becomes a bare CR LF, and the old file's LF-only ending is not
  // carried over.
  EXPECT_EQ(ReadFile("door.sys"), "new\r\n\r\nlines\r\n");
  struct stat st;
  ASSERT_EQ(stat("door.sys", &st), 0);
  // The mask drops the file-type bits of st_mode, leaving the permission bits to compare with
  // 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A new file is made as spelled.
  ASSERT_FALSE(ErrorOf([] { ReplaceTextFile("NEW.SYS", {"x"}); }).has_value());
  EXPECT_EQ(ReadFile("NEW.SYS"), "x\r\n");
}

TEST_F(FilesTest, ReplaceThroughALinkKeepsTheLink) {
  WriteFile("real/door.sys", "old\r\n");
  fs::create_symlink("real/door.sys", "door.sys");
  // Renaming a new file onto "door.sys" itself would turn the link into a plain file; the new
  // bytes must go to the link's target.
  ASSERT_FALSE(ErrorOf([] { ReplaceTextFile("DOOR.SYS", {"new"}); }).has_value());
  EXPECT_TRUE(fs::is_symlink("door.sys"));
  EXPECT_EQ(ReadFile("real/door.sys"), "new\r\n");
}

TEST_F(FilesTest, AFailedReplaceLeavesTheOldFile) {
  const std::string old_bytes = "COM1:\r\n2400\r\n";
  WriteFile("door.sys", old_bytes);
  // With CR LF the lines come to 2000 * 62 = 124,000 bytes, far past the 4096-byte limit set in
  // the child.
  std::vector<std::string> big(2000, std::string(60, 'x'));
  // A file-size limit stands in for a full disk: the write stops part way.
  int status = InChild([&] {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    ReplaceTextFile("DOOR.SYS", big);
  });
  // Growing a file past RLIMIT_FSIZE sends SIGXFSZ, which by default kills the process, and
  // InChild would then return -1. Getting 61 therefore also shows that the write failed as an
  // ordinary error.
  EXPECT_EQ(status, 61);
  EXPECT_EQ(ReadFile("door.sys"), old_bytes);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"door.sys"});  // no temporary file left

  auto err = ErrorOf([] { ReplaceTextFile("nodir/door.sys", {"x"}); });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->number, 76);
}

TEST_F(FilesTest, ReplaceRefusesAFileTheDoorMayNotWrite) {
  WriteFile("door.sys", "old\r\n");
  // Renaming over a file asks for write permission on the directory, not on the file, so a
  // non-root owner could swap this one out. The replacement has to respect the file's own
  // read-only mode.
  chmod("door.sys", 0444);
  chmod(dir.c_str(), 0755);
  int status = InChild([] {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(99);
    ReplaceTextFile("door.sys", {"new"});
  });
  EXPECT_EQ(status, 70);
  EXPECT_EQ(ReadFile("door.sys"), "old\r\n");
}

TEST_F(FilesTest, ANodeDirectoryTheDoorMayNotWriteInGetsItsFileRewrittenInPlace) {
  WriteFile("node/door.sys", "an old drop file, longer than the new one\r\n");
  chmod("node/door.sys", 0666);
  // No new file can be made in a 0555 directory, but the 0666 file in it can still be written. The
  // old text is longer than the 12 new bytes, so a rewrite that did not shorten the file would
  // leave a tail.
  chmod("node", 0555);
  chmod(dir.c_str(), 0755);
  struct stat before;
  ASSERT_EQ(stat("node/door.sys", &before), 0);
  // Root may make files anywhere, so the door is an unprivileged child there.
  int status = InChild([] {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    ReplaceTextFile("NODE/DOOR.SYS", {"new", "lines"});
  });
  // Write permission comes back because a non-root owner cannot delete entries from a 0555
  // directory.
  chmod("node", 0755);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile("node/door.sys"), "new\r\nlines\r\n");
  struct stat after;
  ASSERT_EQ(stat("node/door.sys", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, written in place";
  EXPECT_EQ(Entries(dir + "/node"), std::vector<std::string>{"door.sys"});
}

TEST_F(FilesTest, AReplacedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  WriteFile("door.sys", "old\r\n");
  ASSERT_EQ(chown("door.sys", 65534, 65534), 0);
  // Run as root, a freshly made file would belong to root, so the old owner and group must be
  // carried over to it.
  ASSERT_FALSE(ErrorOf([] { ReplaceTextFile("DOOR.SYS", {"new"}); }).has_value());
  struct stat st;
  ASSERT_EQ(stat("door.sys", &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(ReadFile("door.sys"), "new\r\n");
}

TEST_F(FilesTest, FilesReplacedTogetherAllStayWhenOneCannotBeWritten) {
  WriteFile("a.sys", "old a");
  WriteFile("b.sys", "old b");
  // A file-size limit stands in for a full disk: the second new file cannot be made whole.
  int status = InChild([] {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // "new a" fits under the limit and 8192 bytes do not. a.sys must keep its old bytes too, so no
    // file may be put in place before the whole set is written.
    ReplaceBinaryFiles({{"A.SYS", "new a"}, {"B.SYS", std::string(8192, 'b')}});
  });
  EXPECT_EQ(status, 61);
  EXPECT_EQ(ReadFile("a.sys"), "old a");
  EXPECT_EQ(ReadFile("b.sys"), "old b");
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"a.sys", "b.sys"}));
  ASSERT_FALSE(ErrorOf([] { ReplaceBinaryFiles({{"A.SYS", "new a"}, {"B.SYS", "new b"}}); }).has_value());
  EXPECT_EQ(ReadFile("a.sys") + ReadFile("b.sys"), "new anew b");
}

// Only "no such file" is absence; a file the system cannot look at is an error,
// never a file to be written back as new.
TEST_F(FilesTest, OnlyNoSuchFileIsAnAbsentFile) {
  WriteFile("here.sys", "x");
  // The link points to itself, so looking up anything beneath it fails with "too many links" and
  // not with "no such file".
  ASSERT_EQ(symlink("loop", "loop"), 0);
  struct Case {
    const char* name;
    const char* path;
    bool exists;
    int error;  // 0: no error
  } cases[] = {
      {"there", "HERE.SYS", true, 0},
      {"missing", "GONE.SYS", false, 0},
      {"under a file, which is no directory", "here.sys/USERS.SYS", false, 0},
      {"behind a link that leads nowhere but round", "loop/USERS.SYS", false, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the wrong answer, so only a value really returned by PathExists can pass the check
    // below.
    bool exists = !c.exists;
    auto err = ErrorOf([&] { exists = PathExists(c.path); });
    EXPECT_EQ(err.has_value() ? err->number : 0, c.error);
    if (!err) {
      EXPECT_EQ(exists, c.exists);
    }
  }
}

TEST_F(FilesTest, ARecordUpdateWritesOnlyAWholeRecordInPlace) {
  // Ten bytes at record length 4 make two whole records and two bytes of a third.
  WriteFile("users", "aaaabbbbcc");
  RecordUpdate users;
  bool second = false, third = true;
  ASSERT_FALSE(ErrorOf([&] {
    users.Open("USERS");
    // Records count from 1, so record 2 starts at byte (2 - 1) * 4 = 4 and covers "bbbb".
    second = users.Write(4, 2, "BBBB");
    third = users.Write(4, 3, "CCCC");  // the file ends inside it
    users.Close();
  }).has_value());
  EXPECT_TRUE(second);
  EXPECT_FALSE(third);
  EXPECT_EQ(ReadFile("users"), "aaaaBBBBcc");
  auto missing = ErrorOf([&] { users.Open("none"); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->number, 53) << "an update never creates the file";
}

TEST_F(FilesTest, RecordsAreReadAndWrittenInPlace) {
  auto err = ErrorOf([] {
    // Record 2 is written first, to a file that does not exist yet: WriteRecord creates it, and
    // record 1 is filled in afterwards.
    WriteRecord("users", 4, 2, "bbbb");
    WriteRecord("USERS", 4, 1, "aa");  // a short record is padded
    WriteRecord("users", 4, 3, "cccc");
    WriteRecord("users", 4, 2, "BBBB");
  });
  ASSERT_FALSE(err.has_value());
  // The padding is NUL bytes, hence the explicit length of 12; without it the string would end
  // after "aa".
  EXPECT_EQ(ReadFile("users"), std::string("aa\0\0BBBBcccc", 12));
  EXPECT_EQ(ReadRecord("USERS", 4, 2), "BBBB");
  EXPECT_EQ(ReadRecord("users", 4, 4), "");   // past the end
  // At length 5, record 3 starts at byte 10 of the 12, so only two bytes are left to return.
  EXPECT_EQ(ReadRecord("users", 5, 3), "cc");  // the part that is there

  struct Case {
    const char* name;
    std::function<void()> action;
    int error;
  };
  // Record numbers below 1 give 63 and data wider than the record gives 50. A read does not create
  // a missing file, and a write does not create a missing folder.
  const Case cases[] = {
      {"read record 0", [] { ReadRecord("users", 4, 0); }, 63},
      {"write record -1", [] { WriteRecord("users", 4, -1, "x"); }, 63},
      {"too wide", [] { WriteRecord("users", 4, 1, "abcde"); }, 50},
      {"missing file", [] { ReadRecord("none", 4, 1); }, 53},
      {"missing directory", [] { WriteRecord("no/users", 4, 1, "x"); }, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = ErrorOf(c.action);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->number, c.error);
  }
}

TEST_F(FilesTest, BinaryFilesRoundTrip) {
  // NUL, 0xFF, CR LF and 0x1A are bytes that text handling could cut short or change; the length
  // is given because the first byte is a NUL.
  const std::string bytes("\0\xff\r\n\x1a tail", 10);
  ASSERT_FALSE(ErrorOf([&] { ReplaceBinaryFile("PCBOARD.SYS", bytes); }).has_value());
  EXPECT_EQ(ReadBinaryFile("pcboard.sys"), bytes);
}

TEST_F(FilesTest, CloseAllFilesClosesReadersAndAppenders) {
  WriteFile("a.txt", "1\r\n2\r\n");
  TextReader reader;
  TextAppender log;
  reader.Open("a.txt");
  log.Open("b.txt");
  // The iterator's own descriptor is counted in both passes and cancels out, so the difference is
  // exactly the reader and the appender.
  int before = static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
  CloseAllFiles();
  int after = static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_FALSE(log.IsOpen());
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(before - after, 2);
  reader.Open("a.txt");  // still usable afterwards
  EXPECT_EQ(reader.ReadLine(), "1");
}

}  // namespace
}  // namespace kestrel
