#pragma once
// A program in a private tmux server at 80 x 25 (only that server is ended at the
// end), its pane captured as text and typed into as a person would.
#include <functional>
#include <string>
#include <vector>

namespace kestrel::testing {

class TmuxSession {
 public:
  // Starts `command` (shell text) in `cwd`; the pane stays after it ends.
  TmuxSession(const std::string& command, const std::string& cwd);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  std::string Pane();
  // Waits until the pane shows `text`, at most `ms`.
  bool Shows(const std::string& text, int ms = 15000);
  void Type(const std::string& text);  // the text as typed, then Enter
  void Keys(const std::string& names);  // tmux key names ("F5 Up")

 private:
  int Run(const std::string& args);
  std::string socket_;
  bool started_ = false;
};

// A terminal for the door's console: a pane of a private tmux server at 80 x 25
// whose own program never reads it, named to the door by its tty.
class ConsolePane {
 public:
  using Rows = std::vector<std::string>;
  ConsolePane();
  ~ConsolePane();
  ConsolePane(const ConsolePane&) = delete;
  ConsolePane& operator=(const ConsolePane&) = delete;

  bool started() const { return started_ && !tty_.empty(); }
  const std::string& tty() const { return tty_; }
  Rows Screen();
  // One row (1-based) with its attributes as SGR sequences.
  std::string StyledRow(int row);
  void Keys(const std::string& keys);  // tmux key names
  void Type(const std::string& literal);
  // Waits (at most 15 s) until `ok` holds for the rows; gives the last screen.
  Rows WaitUntil(const std::function<bool(const Rows&)>& ok);
  Rows WaitFor(const std::string& text);

 private:
  std::string Tmux() const;
  std::string socket_, tty_;
  bool started_ = false;
};

bool HaveProgram(const std::string& name);
bool HaveTmux();
// What `command` (shell text) writes on standard output; its wait status in `status`.
std::string ShellOutput(const std::string& command, int* status = nullptr);
// `text` cut at each LF, the LFs dropped (no empty last piece after a final LF).
std::vector<std::string> SplitAtNewlines(const std::string& text);
// A captured pane as its 25 rows, the blank ones at the end filled in.
std::vector<std::string> PaneRows(const std::string& capture);
// Whether any of `rows` holds `text`.
bool Shows(const std::vector<std::string>& rows, const std::string& text);
// Shell text for `text` as one word.
std::string ShellQuoted(const std::string& text);

}  // namespace kestrel::testing
