/*
 * Drives tmux through shell commands and reads its panes back as text. Each session object gets a
 * server socket named from the process id and a counter, so parallel tests do not share a server,
 * and its destructor kills that server. TmuxSession runs a given command in its pane, while
 * ConsolePane holds an idle pane and records its terminal device. Programs draw at their own pace,
 * so checks capture the pane repeatedly until it matches or time runs out.
 */
#include "support/tmux_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kestrel::testing {

std::string ShellQuoted(const std::string& text) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ShellOutput(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the raw wait status, not the exit code: an exit with 1 reads as 256 on Linux. If popen
  // failed, *status is left untouched.
  const int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

std::vector<std::string> SplitAtNewlines(const std::string& text) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    pieces.push_back(text.substr(at, nl - at));
    // Steps over the newline, so a final one adds no empty piece: "a\n\nb\n" gives "a", "" and
    // "b".
    at = nl + 1;
  }
  return pieces;
}

std::vector<std::string> PaneRows(const std::string& capture) {
  std::vector<std::string> rows = SplitAtNewlines(capture);
  // Pads or cuts to 25 rows, so callers may index each row even after a failed capture.
  rows.resize(25);
  return rows;
}

bool Shows(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + ShellQuoted(name) + " >/dev/null 2>&1").c_str()) == 0;
}

TmuxSession::TmuxSession(const std::string& command, const std::string& cwd) {
  static int serial = 0;
  socket_ = "tarnwick-session-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  // remain-on-exit keeps the last screen readable after the command ends, and turning the status
  // line off leaves all 25 rows to the program. The escaped semicolons reach tmux as separators,
  // so the options are set in the same call that creates the session.
  started_ = Run("new-session -d -x 80 -y 25 -s s -c " + ShellQuoted(cwd) + " " + ShellQuoted(command) +
                 " \\; set-option -g remain-on-exit on \\; set-option -g status off") == 0;
}

TmuxSession::~TmuxSession() { Run("kill-server"); }

int TmuxSession::Run(const std::string& args) {
  // The empty configuration file keeps the user's own tmux settings out of the test.
  return std::system(("tmux -u -f /dev/null -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
}

std::string TmuxSession::Pane() { return ShellOutput("tmux -u -L " + socket_ + " capture-pane -p -t s 2>/dev/null"); }

bool TmuxSession::Shows(const std::string& text, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (Pane().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void TmuxSession::Type(const std::string& text) {
  // With -l the text is typed literally, so the word Enter arrives as five letters; the real key
  // needs the separate call below.
  if (!text.empty()) Run("send-keys -t s -l " + ShellQuoted(text));
  Run("send-keys -t s Enter");
}

// The names are not quoted, so the shell splits them: "Up Down" sends two keys.
void TmuxSession::Keys(const std::string& names) { Run("send-keys -t s " + names); }

ConsolePane::ConsolePane() {
  static int serial = 0;
  socket_ = "kestrel-console-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  // A successful detached start prints nothing, so any output, errors included, counts as failure.
  // The exec replaces the shell, and the sleep keeps the pane alive for ten minutes.
  started_ = ShellOutput(Tmux() + " new-session -d -x 80 -y 25 -s sysop 'exec sleep 600' 2>&1").empty();
  if (started_) tty_ = ShellOutput(Tmux() + " display-message -p -t sysop '#{pane_tty}' 2>/dev/null");
  while (!tty_.empty() && tty_.back() == '\n') tty_.pop_back();
}

ConsolePane::~ConsolePane() { ShellOutput(Tmux() + " kill-server >/dev/null 2>&1"); }

std::string ConsolePane::Tmux() const { return "tmux -u -f /dev/null -L " + socket_; }

ConsolePane::Rows ConsolePane::Screen() { return PaneRows(ShellOutput(Tmux() + " capture-pane -p -t sysop")); }

std::string ConsolePane::StyledRow(int row) {
  // tmux counts visible rows from 0, so row 1 is captured with -S 0 -E 0; -e keeps the colour and
  // attribute sequences.
  const std::string r = std::to_string(row - 1);
  return ShellOutput(Tmux() + " capture-pane -e -p -t sysop -S " + r + " -E " + r);
}

void ConsolePane::Keys(const std::string& keys) { ShellOutput(Tmux() + " send-keys -t sysop " + keys); }

void ConsolePane::Type(const std::string& literal) {
  ShellOutput(Tmux() + " send-keys -t sysop -l " + ShellQuoted(literal));
}

ConsolePane::Rows ConsolePane::WaitUntil(const std::function<bool(const Rows&)>& ok) {
  Rows rows;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15); std::chrono::steady_clock::now() < end;) {
    rows = Screen();
    if (ok(rows)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // On a time-out these are the last rows seen, so the caller still has to check them.
  return rows;
}

ConsolePane::Rows ConsolePane::WaitFor(const std::string& text) {
  return WaitUntil([&](const Rows& rows) { return Shows(rows, text); });
}

}  // namespace kestrel::testing
