#include "support/tmux_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kestrel::testing {

std::string ShellQuoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + ShellQuoted(name) + " >/dev/null 2>&1").c_str()) == 0;
}

TmuxSession::TmuxSession(const std::string& command, const std::string& cwd) {
  static int serial = 0;
  socket_ = "tarnwick-session-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  started_ = Run("new-session -d -x 80 -y 25 -s s -c " + ShellQuoted(cwd) + " " + ShellQuoted(command) +
                 " \\; set-option -g remain-on-exit on \\; set-option -g status off") == 0;
}

TmuxSession::~TmuxSession() { Run("kill-server"); }

int TmuxSession::Run(const std::string& args) {
  return std::system(("tmux -u -f /dev/null -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
}

std::string TmuxSession::Pane() {
  std::string out;
  FILE* p = popen(("tmux -u -L " + socket_ + " capture-pane -p -t s 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool TmuxSession::Shows(const std::string& text, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (Pane().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void TmuxSession::Type(const std::string& text) {
  if (!text.empty()) Run("send-keys -t s -l " + ShellQuoted(text));
  Run("send-keys -t s Enter");
}

}  // namespace kestrel::testing
