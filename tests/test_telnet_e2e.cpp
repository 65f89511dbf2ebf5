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

#include "platform/link/utf8.h"
#include "support/door_harness.h"
#include "support/tmux_session.h"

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

// A caller who sends subnegotiations meant to hurt: one longer than the telnet
// library's buffer, with "S" Enter in its body, at the main menu, and
// compression switched on unasked at the file prompt, with a zlib stream of
// "1" behind it. Neither is taken as an answer; the stream is never inflated
// but read as the plain bytes it is; the next key is answered at once.
TEST(TelnetCall, HostileSubnegotiationsNeverBecomeAnswers) {
  const std::string sb("\xff\xfa", 2), se("\xff\xf0", 2);
  DoorCall call;
  call.link_suffix = ",telnet";
  ASSERT_TRUE(call.ToMainMenu());
  size_t from = call.caller.seen.size();
  call.caller.Send(sb + "\x18" + std::string(16400, '\x01') + "S\r" + se);
  call.caller.ReadFor(1000);
  std::string seen = TelnetData(call.caller.seen.substr(from));
  EXPECT_EQ(seen.find(kFilePrompt), std::string::npos) << "the subnegotiation chose the file list";
  EXPECT_EQ(seen.find("mS\x1b[0m"), std::string::npos) << "its S was echoed";
  ASSERT_TRUE(call.door.Running());
  ASSERT_TRUE(call.Answer("S\r", kFilePrompt, 1000)) << "the next key is the caller's";

  from = call.caller.seen.size();
  const std::string zlib_1("\x78\x9c\x33\xe4\x05\x00\x00\x71\x00\x3f", 10);
  call.caller.Send(sb + "\x56" + se + zlib_1);
  call.caller.ReadFor(100);
  call.caller.Send("\r");
  EXPECT_TRUE(call.caller.WaitFor("No file number 0.", 1000, from))
      << "the next key is answered within a second: " << ::testing::PrintToString(call.caller.seen.substr(from));
  seen = TelnetData(call.caller.seen.substr(from));
  EXPECT_NE(seen.find("mx\x1b[0m"), std::string::npos) << "the stream's first byte, as typed";
  EXPECT_EQ(seen.find("m1\x1b[0m"), std::string::npos) << "the stream was inflated";
  EXPECT_TRUE(call.door.Running());
}

// A caller whose terminal speaks UTF-8: the first screen is the CP437 caller's,
// byte for byte, with each upper-half byte as its UTF-8 glyph; the caller's UTF-8
// comes in as CP437, and its Backspace key's DEL erases.
TEST(TelnetCall, Utf8CallerSeesGlyphsAndTypesUtf8) {
  std::string first_screen[2];
  const char* const suffixes[] = {",telnet", ",telnet,utf8"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(suffixes[i]);
    DoorCall call;
    call.link_suffix = suffixes[i];
    ASSERT_TRUE(call.ToMainMenu());
    first_screen[i] = TelnetData(call.caller.seen);
    if (i == 0) continue;

    const std::string box_top = "\xe2\x94\x8c" + [] {
      std::string line;
      for (int n = 0; n < 39; ++n) line += "\xe2\x94\x80";
      return line;
    }() + "\xe2\x94\x90";
    EXPECT_NE(first_screen[i].find(box_top), std::string::npos) << "U+250C, U+2500, U+2510";
    EXPECT_EQ(first_screen[i].find('\xda'), std::string::npos) << "no CP437 byte left";

    ASSERT_TRUE(call.Answer("S\r", kFilePrompt));
    size_t from = call.caller.seen.size();
    // An accented letter (CP437 0x82: a byte above 127, nothing taken), a euro
    // sign (no CP437 form: '?'), a 1, two DELs, then 1 and Enter.
    call.caller.Send("\xc3\xa9" "\xe2\x82\xac" "1\x7f\x7f" "1\r");
    ASSERT_TRUE(call.caller.WaitFor(kConfirmPrompt, 10000, from));
    std::string typed = TelnetData(call.caller.seen.substr(from));
    size_t q = typed.find("m?\x1b[0m"), one = typed.find("m1\x1b[0m"), erase = typed.find("\b \b\b \b");
    EXPECT_NE(q, std::string::npos) << ::testing::PrintToString(typed);
    EXPECT_LT(q, one);
    EXPECT_LT(one, erase);
    EXPECT_NE(typed.find("m1\x1b[0m", erase), std::string::npos);
    EXPECT_NE(typed.find("README.TXT"), std::string::npos) << "entry 1, not \"?1\"";
    ASSERT_TRUE(call.Answer("N\r", kFilePrompt));
    ASSERT_TRUE(call.Answer("Q\r", kMenuPrompt));
    ASSERT_TRUE(call.Answer("Q\r", "reloads."));
    EXPECT_EQ(call.door.Wait(10000), 0);
  }
  // The probe, the colours and the text are the same bytes; only the glyphs differ.
  EXPECT_EQ(first_screen[1], Cp437ToUtf8(first_screen[0]));
}

// One private tmux server, ended (only it) when the test ends.
class Tmux {
 public:
  Tmux() : socket_("tarnwick-telnet-" + std::to_string(getpid())) {}
  explicit Tmux(std::string prefix) : socket_(std::move(prefix) + std::to_string(getpid())) {}
  ~Tmux() { Run("kill-server"); }
  int Run(const std::string& args) {
    return std::system(("tmux -f /dev/null -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  std::string Pane() { return ShellOutput("tmux -u -L " + socket_ + " capture-pane -p -t call 2>/dev/null"); }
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

// Debian's telnet client in the pane (tmux's own `flags`, the session's
// `session_options`) connects to a loopback listener, and the host hands the
// accepted connection to the door as descriptor 3 with the link value `link`.
void CallThroughTelnetClient(Tmux& tmux, const std::string& flags, const std::string& session_options,
                             const std::string& link, DoorCall& call) {
  int port = 0;
  int listener = LoopbackListener(port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(tmux.Run(flags + "new-session -d -s call -x 80 -y 25 " + session_options + "'telnet 127.0.0.1 " +
                     std::to_string(port) + "' \\; set-option -g remain-on-exit on"),
            0);
  pollfd pf{listener, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 10000), 1) << "telnet did not connect";
  int host_side = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  ASSERT_GE(host_side, 0);
  call.options.fds = {{3, host_side}};
  call.Env("KESTREL_COM1", link);
  ASSERT_TRUE(call.door.Start(call.options));
  close(host_side);
}

TEST(TelnetCall, DebianTelnetClientInTmux) {
  if (!HaveProgram("tmux") || !HaveProgram("telnet")) GTEST_SKIP() << "tmux or telnet is not installed";
  Tmux tmux;
  DoorCall call;
  ASSERT_NO_FATAL_FAILURE(CallThroughTelnetClient(tmux, "", "", "fd:3,telnet", call));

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

// The box as box glyphs in a UTF-8 terminal running Debian's telnet client.
TEST(TelnetCall, DebianTelnetInAUtf8TerminalShowsTheBox) {
  if (!HaveProgram("tmux") || !HaveProgram("telnet")) GTEST_SKIP() << "tmux or telnet is not installed";
  Tmux tmux("tarnwick-utf8-");
  DoorCall call;
  ASSERT_NO_FATAL_FAILURE(
      CallThroughTelnetClient(tmux, "-u ", "-e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 ", "fd:3,telnet,utf8", call));

  ASSERT_TRUE(tmux.PaneShows("Main Menu -", 15000)) << tmux.Pane();
  std::string pane = tmux.Pane();
  EXPECT_NE(pane.find("\u250c\u2500\u2500\u2500"), std::string::npos) << pane;
  EXPECT_NE(pane.find("\u2500\u2510"), std::string::npos) << pane;
  EXPECT_NE(pane.find("\u2514\u2500"), std::string::npos) << pane;
  tmux.Keys("Q Enter");
  ASSERT_TRUE(tmux.PaneShows("Thank you for using Tarnwick", 10000)) << tmux.Pane();
  EXPECT_EQ(call.door.Wait(10000), 0);
}

}  // namespace
}  // namespace kestrel::testing
