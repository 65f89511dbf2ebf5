#pragma once
// Running the real door for one caller: a scratch directory with the host's files,
// the door process with chosen descriptors and environment, and the caller's end
// of the link, read with time limits. Used by the end-to-end tests and the bench.
#include <sys/types.h>

#include <chrono>
#include <cstdint>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::testing {

// A fresh directory with a door configuration, a DOOR.SYS and a catalogue.
class DoorFiles {
 public:
  DoorFiles();
  ~DoorFiles();
  DoorFiles(const DoorFiles&) = delete;
  DoorFiles& operator=(const DoorFiles&) = delete;

  void Write(const std::string& name, const std::string& bytes, bool executable = false);
  std::string Read(const std::string& name) const;
  // Line `n` (1-based) of a CR LF text file, "" past its end.
  std::string Line(const std::string& name, int n) const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// A 32-line DOOR.SYS for a remote caller on COM1 with `minutes_left`.
std::string DoorSysText(int minutes_left, const std::string& graphics = "GR");
// A catalogue of `protocols` (name, command) and files (name, desc 1, desc 2, path).
std::string CatalogueText(const std::vector<std::pair<std::string, std::string>>& protocols,
                          const std::vector<std::vector<std::string>>& files);

// The door as a child process; ended (by its id) when still running at the end.
class DoorProcess {
 public:
  struct Options {
    std::string binary;
    std::string cwd;
    std::vector<std::string> args;                       // after the program name
    std::vector<std::pair<std::string, std::string>> env;  // added to the test's own
    std::vector<std::pair<int, int>> fds;                // (door's descriptor, test's descriptor)
    bool own_session = true;                             // no controlling terminal unless given
    int controlling_tty = -1;                            // door's descriptor to make its terminal
    std::string syslog_socket;                           // the door's /dev/log, in a namespace of its own
    std::string serial_port;                             // with it: a pty that is the door's /dev/ttyS0
    std::vector<int> ignored_signals;                    // left ignored by the host (SIGCHLD, say)
  };
  DoorProcess() = default;
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  bool Start(const Options& options);
  // The exit code, -1 when it has not ended within `ms`, 128+N when killed by signal N.
  int Wait(int ms);
  bool Running();
  void Signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// The caller's end of the link.
class CallerEnd {
 public:
  explicit CallerEnd(int fd = -1) : fd_(fd) {}
  ~CallerEnd();
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;
  void Adopt(int fd);
  int fd() const { return fd_; }
  void Close();

  void Send(std::string_view bytes);
  // Reads what arrives within `ms` of quiet into `seen`; false once the door closed.
  bool ReadFor(int ms);
  // Reads until `needle` has arrived after `from` (an offset into `seen`), at most `ms`.
  bool WaitFor(std::string_view needle, int ms, size_t from = 0);
  // Waits for the ANSI probe and answers it with a cursor-position report.
  bool AnswerProbe(int ms = 5000);
  bool Closed() const { return closed_; }

  std::string seen;  // every byte received so far

 private:
  bool ReadOnce(int ms);
  int fd_;
  bool closed_ = false;
};

// One call: the host's files, the door started on a link of one kind, the caller.
enum class CallLink { kSocket, kPty, kStdio, kTcp };

class DoorCall {
 public:
  explicit DoorCall(CallLink kind = CallLink::kSocket, std::string binary = "");
  ~DoorCall();
  DoorCall(const DoorCall&) = delete;
  DoorCall& operator=(const DoorCall&) = delete;

  // Makes the link of this kind (socket pair, pty as a device path, pty as the
  // standard streams, loopback TCP to the test) and starts the door on it.
  bool Start();
  // Start, answer the probe, and read the first screen up to the menu prompt.
  bool ToMainMenu();
  // Sends `keys` and waits for `until` to arrive after them.
  bool Answer(const std::string& keys, const std::string& until, int ms = 10000);
  // The caller hangs up; the ms until the door ended, its exit code in `exit_code`.
  int HangUpAndWait(int& exit_code);
  void Env(const std::string& k, const std::string& v) { options.env.push_back({k, v}); }

  DoorFiles files;
  DoorProcess::Options options;
  DoorProcess door;
  CallerEnd caller;
  bool small_buffers = false;   // socket buffers so small a long text cannot fit
  std::string link_suffix;      // ",telnet"
  bool stderr_on_link = false;  // kStdio: the door's standard error is the caller's pty too

 private:
  CallLink kind_;
  int slave_ = -1;
  int listener_ = -1;
};

// The prompts the tests wait for.
extern const std::string kMenuPrompt;  // the main menu's "> " as placed and coloured
extern const char kFilePrompt[];
extern const char kConfirmPrompt[];
extern const char kProtocolPrompt[];
extern const char kContinuePrompt[];

// A TCP socket listening on 127.0.0.1 at a port the kernel chose, given in
// `port`; -1 when it cannot be made.
int LoopbackListener(int& port, int backlog = 1);

// Starts `argv` (a receiver such as rz) in `dir` with `fd` as its standard input
// and output and its standard error on /dev/null; its process id, -1 on failure.
pid_t StartReceiver(int fd, const std::string& dir, const std::vector<std::string>& argv);
// A child's exit status once it has ended, or -1 when it is still running at
// `end` (then killed by its id).
int EndOf(pid_t pid, std::chrono::steady_clock::time_point end);

// `size` bytes that do not repeat, so a receiver's copy proves itself; each
// `variant` gives other bytes, telling files apart.
std::string PatternBytes(size_t size, uint32_t variant = 0);

// The lines of a text, LF or CR LF ended, without their ends.
std::vector<std::string> LinesOf(const std::string& text);
// The caller's terminal (rows 1-23 of 80), rebuilt from every byte the door sent.
std::vector<std::string> CallerRows(const std::string& seen);

// The door binary of the build tree the running executable is in (tests/ or bench/).
std::string DoorBinaryOfThisBuild();

}  // namespace kestrel::testing
