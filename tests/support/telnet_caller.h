#pragma once
// A scripted telnet caller on a loopback TCP connection, as a caller's terminal
// program would be: it agrees to BINARY, ECHO and SGA, refuses every other
// option, keeps the data apart from the commands, and doubles 0xFF in what it
// sends. It can hand the data stream to a receiver such as rz for a download.
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_screen.h"

namespace kestrel::testing {

class TelnetCaller {
 public:
  TelnetCaller() = default;
  ~TelnetCaller();
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  bool Connect(int port);
  void Send(std::string_view data);
  // Reads until `needle` is in the data after `from`, at most `ms`.
  bool WaitFor(std::string_view needle, int ms, size_t from = 0);
  // Reads until the door closes the connection, at most `ms`.
  bool WaitClosed(int ms);
  // Runs `argv` in `dir` with the connection's data as its standard streams,
  // through a socket pair, until it ends; its exit status, -1 after `ms`.
  int RunReceiver(const std::vector<std::string>& argv, const std::string& dir, int ms);

  std::string data;  // every data byte received so far, commands taken out
  bool closed() const { return closed_; }

 private:
  bool ReadOnce(int ms, int receiver = -1);
  void Take(const char* bytes, size_t n, int receiver);
  void Answer(unsigned char verb, unsigned char option);

  int fd_ = -1;
  bool closed_ = false;
  int state_ = 0;           // position in a command: 0 data, 1 after IAC, 2 option, 3 sub, 4 IAC in sub
  unsigned char verb_ = 0;  // WILL, WONT, DO or DONT of the command being read
  bool replied_[2][256] = {};  // a reply to WILL (0) or DO (1) already sent for an option
};

// The 80 x 25 screen an ANSI terminal shows for `bytes`.
TextScreen ScreenOf(std::string_view bytes);
// Row `row` (1-based) of `screen` as text, without the blanks at its ends.
std::string RowText(const TextScreen& screen, int row);

}  // namespace kestrel::testing
