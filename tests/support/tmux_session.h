#pragma once
// A program in a private tmux server at 80 x 25 (only that server is ended at the
// end), its pane captured as text and typed into as a person would.
#include <string>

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

 private:
  int Run(const std::string& args);
  std::string socket_;
  bool started_ = false;
};

bool HaveProgram(const std::string& name);
// Shell text for `text` as one word.
std::string ShellQuoted(const std::string& text);

}  // namespace kestrel::testing
