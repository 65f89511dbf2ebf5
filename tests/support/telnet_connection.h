#pragma once
// A caller's terminal program on a loopback TCP connection: the telnet side is
// TelnetCaller's (BINARY, ECHO and SGA agreed, commands kept apart from the data,
// 0xFF doubled), and the data stream can be handed to a receiver such as rz.
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/text_screen.h"
#include "support/telnet_caller.h"

namespace kestrel::testing {

class TelnetConnection {
 public:
  TelnetConnection() = default;
  ~TelnetConnection();
  TelnetConnection(const TelnetConnection&) = delete;
  TelnetConnection& operator=(const TelnetConnection&) = delete;

  // To 127.0.0.1:port; from the loopback address `from` when one is named
  // ("127.0.0.23"), so that callers behind a balancer are told apart.
  bool Connect(int port, const std::string& from = "");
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

  int fd_ = -1;
  bool closed_ = false;
  TelnetCaller telnet_;
};

// The 80 x 25 screen an ANSI terminal shows for `bytes`.
TextScreen ScreenOf(std::string_view bytes);
// Row `row` (1-based) of `screen` as text, without the blanks at its ends.
std::string RowText(const TextScreen& screen, int row);

}  // namespace kestrel::testing
