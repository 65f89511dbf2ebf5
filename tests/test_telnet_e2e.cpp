// The door on a telnet link: a scripted client that negotiates at connect and
// ends its lines with CR NUL and CR LF, and Debian's telnet client in a private
// tmux server. Negotiation is answered, never echoed or taken as an answer, and a
// 0xFF data byte goes out doubled.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/door_harness.h"

namespace kestrel::testing {
namespace {

constexpr char kIac = '\xff';

// The data in a telnet stream, with every command taken out and IAC IAC undoubled.
std::string TelnetData(const std::string& raw, std::string* commands = nullptr) {
  std::string data;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != kIac) {
      data.push_back(raw[i]);
      continue;
    }
    if (i + 1 >= raw.size()) break;
    unsigned char cmd = static_cast<unsigned char>(raw[i + 1]);
    if (cmd == 0xFF) {
      data.push_back(kIac);
      ++i;
    } else if (cmd >= 0xFB && cmd <= 0xFE && i + 2 < raw.size()) {
      if (commands) commands->append(raw, i, 3);
      i += 2;
    } else if (cmd == 0xFA) {
      size_t se = raw.find("\xff\xf0", i);
      if (se == std::string::npos) break;
      i = se + 1;
    } else {
      ++i;
    }
  }
  return data;
}

TEST(TelnetCall, ScriptedClientDrivesTheMenus) {
  DoorCall call;
  call.link_suffix = ",telnet";
  call.files.Write("TARNWICK.DAT",
                   CatalogueText({{"Quick", "sh quick.sh"}},
                                 {{"CAFE.TXT", "Price list \xff end", "-", "files/cafe.txt"}}));
  ASSERT_TRUE(call.Start());
  // A client's opening: WILL TTYPE, WILL NAWS and its size, DO SGA, DO STATUS.
  call.caller.Send(std::string("\xff\xfb\x18\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"
                               "\xff\xfd\x03\xff\xfd\x05",
                               21));
  ASSERT_TRUE(call.caller.AnswerProbe());
  ASSERT_TRUE(call.caller.WaitFor(kMenuPrompt, 10000));
  std::string commands;
  TelnetData(call.caller.seen, &commands);
  EXPECT_NE(commands.find("\xff\xfb\x01"), std::string::npos) << "WILL ECHO";
  EXPECT_NE(commands.find("\xff\xfe\x18"), std::string::npos) << "DONT TTYPE";
  EXPECT_NE(commands.find("\xff\xfc\x05"), std::string::npos) << "WONT STATUS";

  ASSERT_TRUE(call.Answer(std::string("S\r\0", 3), kFilePrompt)) << "the answer was S alone";
  const std::string echo_s = "\x1b[19;4f\x1b[1;37;44mS\x1b[0m";
  EXPECT_NE(call.caller.seen.find(echo_s), std::string::npos) << "echo of S and nothing else";
  EXPECT_NE(call.caller.seen.find("Price list \xff\xff end"), std::string::npos) << "0xFF doubled";
  EXPECT_NE(TelnetData(call.caller.seen).find("Price list \xff end"), std::string::npos);
  ASSERT_TRUE(call.Answer("q\r\n", kMenuPrompt));
  ASSERT_TRUE(call.Answer("Q\r\n", "reloads."));
  EXPECT_EQ(call.door.Wait(10000), 0);
  // Every byte the door sent is telnet data or its own negotiation: nothing the
  // client negotiated came back as text.
  std::string data = TelnetData(call.caller.seen);
  for (std::string_view leaked : {"\xfb\x18", "\xfb\x1f", "\xfd\x03", "\xfd\x05"})
    EXPECT_EQ(data.find(leaked), std::string::npos);
}

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// One private tmux server, ended (only it) when the test ends.
class Tmux {
 public:
  Tmux() : socket_("tarnwick-telnet-" + std::to_string(getpid())) {}
  ~Tmux() { Run("kill-server"); }
  int Run(const std::string& args) {
    return std::system(("tmux -f /dev/null -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  std::string Pane() {
    std::string out;
    FILE* p = popen(("tmux -L " + socket_ + " capture-pane -p -t call 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }
  bool PaneShows(const std::string& text, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (Pane().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  void Keys(const std::string& keys) { Run("send-keys -t call " + keys); }

 private:
  std::string socket_;
};

TEST(TelnetCall, DebianTelnetClientInTmux) {
  if (!Have("tmux") || !Have("telnet")) GTEST_SKIP() << "tmux or telnet is not installed";
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  Tmux tmux;
  ASSERT_EQ(tmux.Run("new-session -d -s call -x 80 -y 25 'telnet 127.0.0.1 " +
                     std::to_string(ntohs(a.sin_port)) + "' \\; set-option -g remain-on-exit on"),
            0);
  pollfd pf{listener, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 10000), 1) << "telnet did not connect";
  int host_side = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  ASSERT_GE(host_side, 0);

  // The host hands the accepted connection to the door.
  DoorCall call;
  call.options.fds = {{3, host_side}};
  call.Env("KESTREL_COM1", "fd:3,telnet");
  ASSERT_TRUE(call.door.Start(call.options));
  close(host_side);

  ASSERT_TRUE(tmux.PaneShows("Main Menu -", 15000)) << tmux.Pane();
  tmux.Keys("S Enter");
  ASSERT_TRUE(tmux.PaneShows("Enter # of file to download", 10000)) << tmux.Pane();
  EXPECT_NE(tmux.Pane().find("NEWUSER.TXT"), std::string::npos);
  tmux.Keys("Q Enter");
  ASSERT_TRUE(tmux.PaneShows("Main Menu -", 10000)) << tmux.Pane();
  tmux.Keys("Q Enter");
  ASSERT_TRUE(tmux.PaneShows("Thank you for using Tarnwick", 10000)) << tmux.Pane();
  EXPECT_EQ(call.door.Wait(10000), 0);
  EXPECT_EQ(call.files.Line("DOOR.SYS", 17), "03-14-93");
}

}  // namespace
}  // namespace kestrel::testing
