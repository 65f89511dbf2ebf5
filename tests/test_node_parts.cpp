// The node's pure parts: the rlogin start-up byte by byte (whole, incomplete,
// malformed, oversized), the caller's name and board tag cleaned and cut, the
// terminal's kind, the DOOR32.SYS it writes read back by the door's own reader,
// the claims under the caps, and the address a caller is counted by.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "node/caller_address.h"
#include "node/node_dir.h"
#include "node/rlogin.h"
#include "platform/link/link_value.h"
#include "support/fakes.h"

namespace tarnwick::node {
namespace {

using namespace std::string_literals;

TEST(RloginStartup, ParsedFromTheBytesSoFar) {
  struct Case {
    std::string bytes;
    StartupState state;
    std::string server_user, terminal, speed, problem;
  };
  const std::string whole = "\0bbs\0[MBX]Jane Doe\0ansi/38400\0"s;
  const Case cases[] = {
      {"", StartupState::kIncomplete},
      {"\0bbs\0Jane"s, StartupState::kIncomplete},
      {whole.substr(0, whole.size() - 1), StartupState::kIncomplete},
      {whole, StartupState::kComplete, "[MBX]Jane Doe", "ansi", "38400"},
      {"\0\0Jane\0vt100\0"s, StartupState::kComplete, "Jane", "vt100", ""},
      {"\0\0Jane\0/9600\0"s, StartupState::kComplete, "Jane", "", "9600"},
      {"x\0Jane\0"s, StartupState::kMalformed, "", "", "", "does not begin with NUL"},
      {"\0\0Jane\0ansi/fast\0"s, StartupState::kMalformed, "", "", "", "speed is not a number"},
      {"\0\0Jane\0ansi/\0"s, StartupState::kMalformed, "", "", "", "speed is not a number"},
      {"\0\0Jane\0ansi/1234567890\0"s, StartupState::kMalformed, "", "", "", "speed is not a number"},
      {"\0\0\0ansi/38400\0"s, StartupState::kMalformed, "", "", "", "names no caller"},
      {"\0\0\x1b\x07 \0ansi\0"s, StartupState::kMalformed, "", "", "", "names no caller"},
      {"\0\0[MBX]\0ansi\0"s, StartupState::kMalformed, "", "", "", "names no caller"},
      // Too long is told as soon as the field has overrun, not at its NUL.
      {"\0"s + std::string(kClientUserField + 1, 'u'), StartupState::kMalformed, "", "", "", "client user is longer"},
      {"\0\0"s + std::string(kServerUserField + 1, 'n'), StartupState::kMalformed, "", "", "", "server user is longer"},
      {"\0\0Jane\0"s + std::string(kTerminalField + 1, 't'), StartupState::kMalformed, "", "", "",
       "terminal type is longer"},
      {"\0"s + std::string(kClientUserField, 'u') + "\0"s + std::string(kServerUserField, 'n') + "\0"s +
           std::string(kTerminalField - 6, 't') + "/38400\0"s,
       StartupState::kComplete, std::string(kServerUserField, 'n'), std::string(kTerminalField - 6, 't'), "38400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const StartupParse p = ParseRloginStartup(c.bytes);
    EXPECT_EQ(p.state, c.state);
    if (c.state == StartupState::kComplete) {
      EXPECT_EQ(p.fields.server_user, c.server_user);
      EXPECT_EQ(p.fields.terminal, c.terminal);
      EXPECT_EQ(p.fields.speed, c.speed);
      EXPECT_EQ(p.used, c.bytes.size());
    }
    if (c.state == StartupState::kMalformed) {
      EXPECT_NE(p.problem.find(c.problem), std::string::npos) << p.problem;
    }
  }
  // Bytes after the start-up belong to the call.
  EXPECT_EQ(ParseRloginStartup(whole + "S\r").used, whole.size());
}

TEST(RloginStartup, NameAndBoardTag) {
  struct Case {
    std::string server_user, tag, name;
  };
  const Case cases[] = {
      {"Jane Doe", "", "Jane Doe"},
      {"[MBX]Jane Doe", "MBX", "Jane Doe"},
      {"  [ MBX ]  Jane Doe  ", "MBX", "Jane Doe"},
      {"[MBX Jane", "", "[MBX Jane"},
      {"Jane\r\nDoe\x1b[2J\x7f", "", "JaneDoe[2J"},
      {"[M\x1b]B]Jane\x9b" "1m", "M", "B]Jane\x9b" "1m"},
      // A string, not a literal, before +: g++ 12 warns falsely (-Wrestrict) of a literal + a temporary.
      {std::string("[") + std::string(30, 'T') + "]" + std::string(40, 'n'), std::string(kTagField, 'T'),
       std::string(kNameField, 'n')},
      {"Jane Elizabeth Montgomery Smythe", "", "Jane Elizabeth Montgomery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.server_user));
    const CallerName who = SplitBoardTag(c.server_user);
    EXPECT_EQ(who.tag, c.tag);
    EXPECT_EQ(who.name, c.name);
    EXPECT_LE(who.name.size(), kNameField);
  }
}

TEST(RloginStartup, TerminalKind) {
  for (const char* ansi : {"ansi", "ANSI-BBS", "xterm-256color", "vt100", "screen", "linux", "syncterm"})
    EXPECT_TRUE(TerminalIsAnsi(ansi)) << ansi;
  for (const char* plain : {"", "dumb", "TTY", "ascii", "unknown"}) EXPECT_FALSE(TerminalIsAnsi(plain)) << plain;
}

TEST(NodeDirectory, SetupEntriesSharedIntoEachNode) {
  for (const char* shared : {"TARNWICK.DAT", "drivers", "files", "README.md", "notes.txt"})
    EXPECT_TRUE(SharedIntoNode(shared, "TARNWICK.LOG")) << shared;
  for (const char* own : {"tarnwick.cfg", "TARNWICK.CFG", "TARNWICK.LOG", "door.log", "KESTRL.ERR", "DOOR32.SYS",
                          "door.sys", "DORINFO1.DEF", "CALLINFO.BBS", ".hidden", "harbour.txt"})
    EXPECT_FALSE(SharedIntoNode(own, "Harbour.TXT")) << own;
}

TEST(NodeDirectory, ConfigurationFromTheSetup) {
  // The door log is its name in the node, linked to the logs directory.
  // The set-up's settings after line 6 go on to the node; --records comes last.
  EXPECT_EQ(NodeConfigText({"DOOR.SYS", "Harbour Board", "Ann", "Sysop", "", "/var/log/harbour.log", "LIMIT 10 5 0"}),
            "DOOR32.SYS\r\nHarbour Board\r\nAnn\r\nSysop\r\n\r\nharbour.log\r\nLIMIT 10 5 0\r\n");
  EXPECT_EQ(NodeConfigText({"DOOR.SYS", "Harbour Board", "Ann", "Sysop", "", "harbour.log", "RECORDS /srv/old.db"},
                           "/var/lib/tarnwick-node/downloads.db"),
            "DOOR32.SYS\r\nHarbour Board\r\nAnn\r\nSysop\r\n\r\nharbour.log\r\nRECORDS /srv/old.db\r\n"
            "RECORDS /var/lib/tarnwick-node/downloads.db\r\n");
  EXPECT_EQ(NodeConfigText({"DOOR.SYS", "Harbour Board"}),
            "DOOR32.SYS\r\nHarbour Board\r\nSysop\r\n\r\n\r\nTARNWICK.LOG\r\n");
}

// Two live nodes never share a number; a number is free again once its claim is
// let go, and its directory is emptied for the next call, links removed and never
// followed. Past a cap the claim says which.
TEST(NodeDirectory, NumbersUniqueAmongLiveClaims) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/tarnwick-state-XXXXXX";
  const std::string state = mkdtemp(tmpl);
  std::string error;
  const int state_fd = OpenOwnDirectory(state, false, error);
  ASSERT_GE(state_fd, 0) << error;
  const Caps caps{4, 2};
  Claim one = ClaimNode(state_fd, state, "10.0.0.1", caps);
  Claim two = ClaimNode(state_fd, state, "10.0.0.1", caps);
  EXPECT_EQ(one.node, 1) << one.problem;
  EXPECT_EQ(two.node, 2) << two.problem;
  const Claim third = ClaimNode(state_fd, state, "10.0.0.1", caps);
  EXPECT_EQ(third.end, ClaimEnd::kSourceBusy);
  EXPECT_NE(third.problem.find("2 calls from 10.0.0.1"), std::string::npos) << third.problem;
  fs::create_directory(state + "/elsewhere");
  std::ofstream(state + "/elsewhere/keep") << "x";
  std::ofstream(one.dir + "/DOOR32.SYS") << "old call";
  fs::create_directory(one.dir + "/inbox");
  fs::create_directory_symlink(state + "/elsewhere", one.dir + "/inbox/away");
  close(one.dir_fd);
  Claim again = ClaimNode(state_fd, state, "10.0.0.2", caps);
  EXPECT_EQ(again.node, 1) << again.problem;
  EXPECT_EQ(fs::directory_iterator(again.dir)->path().filename(), ".caller") << "emptied but for the source";
  EXPECT_TRUE(fs::exists(state + "/elsewhere/keep"));
  // A link put where a node directory belongs is passed over, neither used nor emptied.
  fs::create_directory_symlink(state + "/elsewhere", state + "/node3");
  Claim four = ClaimNode(state_fd, state, "10.0.0.3", caps);
  EXPECT_EQ(four.node, 4) << four.problem;
  ASSERT_EQ(four.notes.size(), 1u);
  EXPECT_NE(four.notes[0].find(state + "/node3 is not a directory"), std::string::npos) << four.notes[0];
  EXPECT_TRUE(fs::exists(state + "/elsewhere/keep"));
  const Claim full = ClaimNode(state_fd, state, "10.0.0.4", caps);
  EXPECT_EQ(full.end, ClaimEnd::kAllBusy) << full.problem;
  for (int fd : {two.dir_fd, again.dir_fd, four.dir_fd, state_fd}) close(fd);
  std::error_code ec;
  fs::remove_all(state, ec);
}

// The address a caller is counted by: IPv4 as itself, an IPv4-mapped IPv6
// address as its IPv4 form, IPv6 as itself (its port after brackets, so the two
// are told apart), anything else as one local source.
TEST(CallerAddressOf, CountsAMappedAddressAsItsIPv4Form) {
  struct Case {
    int family;
    const char* text;
    const char* host;
    const char* shown;
  };
  for (const Case& c : {Case{AF_INET, "192.0.2.7", "192.0.2.7", "192.0.2.7:2323"},
                        Case{AF_INET6, "::ffff:192.0.2.7", "192.0.2.7", "192.0.2.7:2323"},
                        Case{AF_INET6, "2001:db8::1", "2001:db8::1", "[2001:db8::1]:2323"},
                        Case{AF_UNIX, "", "local", "local"}}) {
    sockaddr_storage a{};
    a.ss_family = static_cast<sa_family_t>(c.family);
    if (c.family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&a);
      inet_pton(AF_INET, c.text, &in->sin_addr);
      in->sin_port = htons(2323);
    } else if (c.family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
      inet_pton(AF_INET6, c.text, &in6->sin6_addr);
      in6->sin6_port = htons(2323);
    }
    const CallerAddress got = AddressOf(a);
    EXPECT_EQ(got.host, c.host) << c.text;
    EXPECT_EQ(got.Text(), c.shown);
  }
}

class NodeDropFile : public kestrel::testing::KestrelTest {};

// What the node writes is what the door reads: the name, the tag kept for the
// door log in the alias, the speed, the node, ANSI, and the link by its kind.
TEST_F(NodeDropFile, ReadByTheDoor) {
  unsetenv("KESTREL_COM1");
  struct Case {
    bool telnet, ansi;
    std::string tag, alias, link;
  };
  const Case cases[] = {
      {true, true, "", "Jane Doe", "fd:0,telnet"},
      {false, false, "MBX", "[MBX]Jane Doe", "fd:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    kestrel::testing::ResetEverything();
    NodeCall call{.node = 7, .telnet = c.telnet, .speed = "57600", .name = "Jane Doe", .tag = c.tag, .ansi = c.ansi,
                  .minutes = 45};
    WriteFile("DOOR32.SYS", Door32Text(call));
    kestrel::caller.drop_file_path = dir + "/DOOR32.SYS";
    kestrel::ReadDoor32Sys();
    EXPECT_EQ(kestrel::caller.user_name, "Jane Doe");
    EXPECT_EQ(kestrel::caller.alias, c.alias);
    EXPECT_EQ(kestrel::caller.connect_speed, "57600");
    EXPECT_EQ(kestrel::caller.node_number, 7);
    EXPECT_EQ(kestrel::caller.time_left_entry, 45);
    EXPECT_EQ(kestrel::caller.ansi_mode, c.ansi ? -1 : 0);
    EXPECT_EQ(kestrel::LinkValueFor(1).value, c.link);
  }
}

}  // namespace
}  // namespace tarnwick::node
