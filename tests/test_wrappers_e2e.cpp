// Hosts that run a door as "command NODE SOCKET": a launcher of the test's own
// appends the node number and the socket's descriptor as such a host does,
// through a shell in its socket form and as one program path in its stdio form,
// with a door32.sys naming its real socket in both. The shipped wrappers make a
// whole call of each form, ended at once by the caller's hang-up; the door given
// the appended words itself takes them for an auto-download.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/door_harness.h"
#include "support/node_server.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kNode = 3;
constexpr int kSocket = 5;  // where the host puts its caller's socket

// The sample set-up as the sysop copies it, the configuration naming the
// host's node directory, and the host's door32.sys for a telnet caller there.
void SetUpDoor(DoorFiles& files) {
  const fs::path examples = fs::path(TARNWICK_SOURCE_DIR) / "examples";
  for (const char* piece : {"TARNWICK.DAT", "drivers", "files"})
    fs::copy(examples / piece, fs::path(files.dir()) / piece, fs::copy_options::recursive);
  files.Write("tarnwick.cfg", "node%PCBNODE%/door32.sys\r\nTest Board\r\nSam\r\nSysop\r\nreserved\r\ndoor.log\r\n");
  files.Write("node" + std::to_string(kNode) + "/door32.sys",
              "2\n" + std::to_string(kSocket) + "\n38400\nC Host 1.0\n7\nAda Caller\nAda\n110\n60\n1\n" +
                  std::to_string(kNode) + "\n");
}

// A wrapper from examples/wrappers/ with the door's directory set, as the
// sysop edits its last line.
std::string InstallWrapper(DoorFiles& files, const std::string& name) {
  std::string text = FileText(std::string(TARNWICK_SOURCE_DIR) + "/examples/wrappers/" + name);
  const std::string placeholder = "/bbs/doors/tarnwick";
  const size_t at = text.find("cd " + placeholder + " && ");
  EXPECT_NE(at, std::string::npos) << text;
  if (at != std::string::npos) text.replace(at + 3, placeholder.size(), ShellQuoted(files.dir()));
  files.Write(name, text, true);
  return files.dir() + "/" + name;
}

bool NothingArrives(int fd, int ms) {
  pollfd pf{fd, POLLIN, 0};
  if (poll(&pf, 1, ms) <= 0) return true;
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(AppendingHost, WrappersMakeAWholeCallOfEachForm) {
  unsetenv("KESTREL_COM1");  // only what a wrapper sets
  unsetenv("PCBNODE");
  enum class Form { kSocketThroughAShell, kStdioOneProgramPath };
  struct Case {
    const char* name;
    Form form;
    const char* wrapper;  // nullptr: the door is the entry's command itself
  } cases[] = {
      {"socket form, wrapper", Form::kSocketThroughAShell, "socket-form.sh"},
      {"stdio form, wrapper", Form::kStdioOneProgramPath, "stdio-form.sh"},
      {"socket form, the door itself", Form::kSocketThroughAShell, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFiles files;
    SetUpDoor(files);
    const std::string command = c.wrapper ? InstallWrapper(files, c.wrapper) : "tarnwick tarnwick.cfg";
    DoorProcess::Options launch;
    // The host runs its doors from a directory of its own: the wrapper must cd.
    fs::create_directory(files.dir() + "/host");
    launch.cwd = files.dir() + "/host";
    const std::string build_bin = fs::path(DoorBinaryOfThisBuild()).parent_path().string();
    launch.env = {{"PATH", build_bin + ":/usr/bin:/bin"}, {"KESTREL_RUN_DIR", files.dir() + "/run"}};
    // Without a wrapper the node number is only an argument: here the drop file
    // is found all the same, to show what the appended words do by themselves.
    if (!c.wrapper) launch.env.push_back({"PCBNODE", std::to_string(kNode)});

    CallerEnd caller;
    int host_socket[2] = {-1, -1};  // the stdio form: the host's own socket, which the door must leave alone
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    caller.Adopt(sv[0]);
    const std::string appended = std::to_string(kNode) + " " + std::to_string(kSocket);
    if (c.form == Form::kSocketThroughAShell) {
      launch.binary = "/bin/sh";
      launch.args = {"-c", (c.wrapper ? ShellQuoted(command) + " " : "cd .. && " + command + " ") + appended};
      launch.fds = {{kSocket, sv[1]}};
    } else {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, host_socket), 0);
      launch.binary = command;
      launch.args = {std::to_string(kNode), std::to_string(kSocket)};
      launch.fds = {{0, sv[1]}, {1, sv[1]}, {kSocket, host_socket[1]}};
    }
    DoorProcess door;
    ASSERT_TRUE(door.Start(launch));
    close(sv[1]);
    if (host_socket[1] >= 0) close(host_socket[1]);

    if (!c.wrapper) {
      // The appended words are an auto-download of a file "5" with protocol 3.
      EXPECT_TRUE(caller.WaitFor("AutoDownload Engaged", 15000)) << caller.seen;
      EXPECT_EQ(door.Wait(30000), 0);
      EXPECT_EQ(caller.seen.find(kMenuPrompt), std::string::npos) << "the caller never sees the menu";
      continue;
    }
    ASSERT_TRUE(caller.AnswerProbe(15000)) << caller.seen;
    ASSERT_TRUE(caller.WaitFor(kMenuPrompt, 15000)) << caller.seen;
    size_t from = caller.seen.size();
    caller.Send("S\r");
    ASSERT_TRUE(caller.WaitFor("README.TXT", 10000, from)) << caller.seen.substr(from);
    ASSERT_TRUE(caller.WaitFor(kFilePrompt, 10000, from));
    from = caller.seen.size();
    caller.Send("Q\r");
    ASSERT_TRUE(caller.WaitFor(kMenuPrompt, 10000, from));
    EXPECT_EQ(caller.seen.find("AutoDownload"), std::string::npos);
    const bool telnet = caller.seen.find('\xff') != std::string::npos;
    EXPECT_EQ(telnet, c.form == Form::kSocketThroughAShell) << "door32.sys's telnet socket, or the plain stdio";
    if (host_socket[0] >= 0) {
      EXPECT_TRUE(NothingArrives(host_socket[0], 100)) << "the door wrote to the host's own socket";
      close(host_socket[0]);
    }
    // The caller hangs up: the door ends in order at once.
    caller.Close();
    EXPECT_EQ(door.Wait(5000), 0);
    EXPECT_NE(files.Read("door.log").find("Ada"), std::string::npos) << "the node's drop file, found by PCBNODE";
  }
}

}  // namespace
}  // namespace kestrel::testing
