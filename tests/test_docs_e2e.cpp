// The documents against the programs they describe, on a tree installed as the
// package installs it (prefix /usr, in a scratch DESTDIR):
//   - the sysop's guide's "your own file area" block, run as written by bash -e
//     in a terminal, with a scripted sysop at its local call and a scripted
//     caller in its telnet client; a command that fails fails the test;
//   - every option and command word that the guide, the README and the manual
//     pages give the programs is in the programs' --help, every installed path
//     they name is in the install tree, and every link of the guide leads
//     somewhere.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/door_harness.h"
#include "support/node_server.h"
#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = TARNWICK_SOURCE_DIR;

std::string RunCaptured(const std::string& command, int& status) { return ShellOutput(command + " 2>&1", &status); }

// The build installed as the package installs it, under a scratch DESTDIR.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnwick-docs-XXXXXX";
    dir_ = mkdtemp(tmpl);
    int status = -1;
    const std::string out = RunCaptured("DESTDIR=" + ShellQuoted(dir_ + "/root") + " " + ShellQuoted(TARNWICK_CMAKE) +
                                            " --install " + ShellQuoted(TARNWICK_BUILD_DIR) + " --prefix /usr",
                                        status);
    ASSERT_EQ(status, 0) << out;
    root_ = dir_ + "/root";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Program(const std::string& name) const { return root_ + "/usr/bin/" + name; }
  std::string dir_, root_;
};

// The lines of the fenced block that follows `marker` in a Markdown text.
std::string BlockAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const size_t open = text.find("```", at);
  const size_t body = text.find('\n', open);
  const size_t close = text.find("\n```", body);
  if (open == std::string::npos || body == std::string::npos || close == std::string::npos) return "";
  return text.substr(body + 1, close - body);
}

// A process of its own on a loopback of its own, so the block's fixed port is
// no one else's: true when this test may make one (root).
bool OwnLoopback() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
                  ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) close(s);
  return up;
}

bool PaneUntil(TmuxSession& pane, const std::function<bool(const std::string&)>& ok, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ok(pane.Pane())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using YourOwnFileArea = Installed;

TEST_F(YourOwnFileArea, TheGuidesBlockRunsAsWritten) {
  for (const char* program : {"tmux", "systemd-socket-activate", "telnet"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  if (!OwnLoopback()) GTEST_SKIP() << "no network namespace of the test's own (not root)";
  const std::string block =
      BlockAfter(FileText((kSource / "docs/sysop-guide.md").string()), "<!-- your-own-file-area");
  ASSERT_NE(block, "") << "the guide's block is marked <!-- your-own-file-area";
  const std::string home = dir_ + "/home";
  fs::create_directories(home + "/files");
  auto put = [&](const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen((home + "/files/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  put("notes.txt", "Opening hours and rules.\r\n");
  put("tools.bin", std::string(3000, '\x01'));
  put("FILES.BBS", "NOTES.TXT   Opening hours and the board's rules\r\nTOOLS.BIN   Disk tools for callers\r\n");
  {
    std::FILE* f = std::fopen((dir_ + "/block.sh").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  const std::string rc = dir_ + "/rc";
  TmuxSession pane("env HOME=" + ShellQuoted(home) + " PATH=" + ShellQuoted(root_ + "/usr/bin:/usr/bin:/bin") +
                       " KESTREL_RUN_DIR=" + ShellQuoted(dir_ + "/run") +
                       " ASAN_OPTIONS=detect_leaks=0 bash -e " + ShellQuoted(dir_ + "/block.sh") + "; echo $? > " +
                       ShellQuoted(rc),
                   home);
  ASSERT_TRUE(pane.started());

  // The local call lists the files of the catalogue the block made.
  ASSERT_TRUE(pane.Shows("[S]ee Files for download")) << pane.Pane();
  pane.Type("S");
  ASSERT_TRUE(pane.Shows("Enter # of file to download")) << pane.Pane();
  const std::string local = pane.Pane();
  for (const char* shown : {"NOTES.TXT", "Opening hours and the board's rules", "TOOLS.BIN", "Disk tools for callers"})
    EXPECT_TRUE(Has(local, shown)) << shown << "\n" << local;
  pane.Type("Q");
  ASSERT_TRUE(pane.Shows("Main Menu -")) << pane.Pane();
  pane.Type("Q");
  ASSERT_TRUE(pane.Shows("Returning you to DOS")) << pane.Pane();

  // The telnet client on the test node: the door's screen once the local call's
  // last one is gone, the same files, and the end of the call.
  ASSERT_TRUE(PaneUntil(pane, [](const std::string& p) {
    return !Has(p, "Returning you to DOS") && Has(p, "[S]ee Files for download");
  })) << pane.Pane();
  pane.Type("S");
  ASSERT_TRUE(pane.Shows("TOOLS.BIN")) << pane.Pane();
  ASSERT_TRUE(pane.Shows("Enter # of file to download")) << pane.Pane();
  pane.Type("Q");
  ASSERT_TRUE(pane.Shows("Main Menu -")) << pane.Pane();
  pane.Type("Q");
  ASSERT_TRUE(PaneUntil(pane, [&](const std::string&) { return !FileText(rc).empty(); })) << pane.Pane();
  EXPECT_EQ(FileText(rc), "0\n") << pane.Pane();
  EXPECT_TRUE(fs::is_directory(home + "/tarnwick-nodes/node1")) << "the call was the test node's";
  EXPECT_TRUE(Has(FileText(home + "/tarnwick/TARNWICK.DAT"), "Disk tools for callers"));
}

using ReceivingAFile = Installed;

// The guide's way for a caller on Linux: ztelnet, ZMODEM picked, the escape
// key, and rz at its prompt; the file arrives in the caller's directory whole.
TEST_F(ReceivingAFile, RzBehindZtelnetAsTheGuideSays) {
  for (const char* program : {"tmux", "systemd-socket-activate", "ztelnet", "rz"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  const std::string guide = FileText((kSource / "docs/sysop-guide.md").string());
  for (const char* step : {"`ztelnet 127.0.0.1 2323`", "press Ctrl-@", "run `rz` at its prompt"})
    ASSERT_TRUE(Has(guide, step)) << "the guide's step " << step;
  const int port = FreeLoopbackPort();
  const std::string examples = root_ + "/usr/share/doc/tarnwick/examples";
  fs::create_directories(dir_ + "/nodes");
  fs::create_directories(dir_ + "/caller");
  GroupProcess node({"systemd-socket-activate", "--accept", "--inetd", "-l", "127.0.0.1:" + std::to_string(port),
                     Program("tarnwick-node"), "--setup", examples, "--state", dir_ + "/nodes"},
                    {{"KESTREL_RUN_DIR", dir_ + "/run"}}, dir_ + "/node.log");
  ASSERT_TRUE(Within(15000, [&] { return ListeningOnLoopback(port); })) << node.Log();
  TmuxSession caller("ztelnet 127.0.0.1 " + std::to_string(port) + "; sleep 60", dir_ + "/caller");
  ASSERT_TRUE(caller.Shows("[S]ee Files for download")) << caller.Pane();
  caller.Type("S");
  ASSERT_TRUE(caller.Shows("Enter # of file to download")) << caller.Pane();
  caller.Type("1");
  ASSERT_TRUE(caller.Shows("Is this the correct file(Y/N):")) << caller.Pane();
  caller.Type("Y");
  ASSERT_TRUE(caller.Shows("Number of protocol to use")) << caller.Pane();
  caller.Type("1");
  ASSERT_TRUE(caller.Shows("Hit ^X several times to abort!")) << caller.Pane();
  caller.Keys("C-Space");
  ASSERT_TRUE(caller.Shows("zssh >")) << caller.Pane();
  caller.Type("rz");
  ASSERT_TRUE(caller.Shows("Enter to continue...")) << caller.Pane();
  EXPECT_EQ(FileText(dir_ + "/caller/readme.txt"), FileText(examples + "/files/readme.txt"));
  caller.Type("");
  ASSERT_TRUE(caller.Shows("Main Menu -")) << caller.Pane();
  caller.Type("Q");
}

// ---- What the documents name, against the programs and the install tree ----

struct Named {
  std::string text;   // a command line, a code span, or a line of a manual page
  std::string where;  // for the failure message
  bool code;          // from a Markdown code span or block: the default owner is none of ours
};

// Markdown: each code block's lines (continued lines joined, comments dropped)
// and each code span.
std::vector<Named> CodeOf(const std::string& text, const std::string& where) {
  std::vector<Named> out;
  bool in_block = false;
  std::string pending;
  int n = 0;
  for (const std::string& raw : SplitAtNewlines(text)) {
    ++n;
    const std::string at = where + ":" + std::to_string(n);
    if (raw.rfind("```", 0) == 0) {
      in_block = !in_block;
      continue;
    }
    if (in_block) {
      std::string line = raw;
      const std::regex comment(R"((^|\s)#.*$)");
      line = std::regex_replace(line, comment, "");
      if (!line.empty() && line.back() == '\\') {
        pending += line.substr(0, line.size() - 1) + " ";
        continue;
      }
      out.push_back({pending + line, at, true});
      pending.clear();
      continue;
    }
    static const std::regex span("`([^`]+)`");
    for (std::sregex_iterator it(raw.begin(), raw.end(), span), end; it != end; ++it)
      out.push_back({(*it)[1].str(), at, true});
  }
  return out;
}

// A rendered manual page: each paragraph, so that prose wrapped between a
// command and its option stays one text.
std::vector<Named> ParagraphsOfPage(const std::string& text, const std::string& where) {
  std::vector<Named> out;
  std::string paragraph;
  int n = 0, first = 1;
  for (std::string line : SplitAtNewlines(text)) {
    ++n;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\\')) line.pop_back();
    if (line.find_first_not_of(' ') == std::string::npos) {
      if (!paragraph.empty()) out.push_back({paragraph, where + ":" + std::to_string(first), false});
      paragraph.clear();
      first = n + 1;
      continue;
    }
    paragraph += line + " ";
  }
  if (!paragraph.empty()) out.push_back({paragraph, where + ":" + std::to_string(first), false});
  return out;
}

// A word with the punctuation of the prose around it taken off.
std::string Bare(std::string word) {
  const std::string around = "\"'`[](),.;:<>|{}";
  while (!word.empty() && around.find(word.front()) != std::string::npos) word.erase(word.begin());
  while (!word.empty() && around.find(word.back()) != std::string::npos) word.pop_back();
  return word;
}

bool WholeWordIn(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || std::string(" \t[,|(\n").find(text[at - 1]) != std::string::npos;
    const size_t after = at + word.size();
    const bool ends = after == text.size() || std::string(" \t],|)=\n").find(text[after]) != std::string::npos;
    if (starts && ends) return true;
  }
  return false;
}

class Documents : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    if (HasFatalFailure()) return;
    // Each program's usage, and the door's for its commands that have one of their own.
    for (const char* asked : {"tarnwick --help", "tarnwick --catalogue --help", "tarnwick-node --help"}) {
      const std::string program = std::string(asked).substr(0, std::string(asked).find(' '));
      int status = -1;
      help_[program] += RunCaptured("ASAN_OPTIONS=detect_leaks=0 " + ShellQuoted(Program(program)) +
                                        std::string(asked).substr(program.size()),
                                    status);
      ASSERT_EQ(status, 0) << asked;
    }
  }

  // The program a word starts, "" for none; "?" for a command of another's.
  // `code`: the word is from a command line, where any command on this
  // machine counts too; in a manual page's prose only the commands named here.
  std::string CommandOf(const std::string& word, bool code) {
    const size_t slash = word.find_last_of('/');
    const std::string base = word.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string dir = slash == std::string::npos ? "" : word.substr(0, slash);
    const bool program_path = dir.empty() || dir == "." ||
                              (dir.size() >= 4 && dir.substr(dir.size() - 4) == "/bin") || dir.rfind("build/", 0) == 0;
    if ((base == "tarnwick" || base == "tarnwick-node") && program_path) return base;
    if (word.rfind("scripts/", 0) == 0) return word;
    static const std::set<std::string> named = {"sudo", "setpriv", "env", "systemd-socket-activate", "systemctl",
                                                "rlogin", "telnet", "sz", "sb", "sx", "rz", "runuser", "socat",
                                                "cp", "mv", "mkdir", "cd", "stat", "tee", "kill", "journalctl",
                                                "cmake", "cpack", "apt", "apt-get", "rsync", "mount", "haproxy",
                                                "ztelnet", "dpkg", "lintian"};
    if (!dir.empty()) return "";
    if (named.count(base)) return "?";
    if (!code) return "";
    static const std::regex command_like("[a-z][a-z0-9.+-]*");
    if (!std::regex_match(base, command_like)) return "";
    auto known = foreign_.find(base);
    if (known == foreign_.end())
      known = foreign_.emplace(base, ShellOutput("command -v " + ShellQuoted(base) + " >/dev/null && echo y") == "y\n")
                  .first;
    return known->second ? "?" : "";
  }

  bool KnownOption(const std::string& owner, const std::string& option) {
    if (owner == "tarnwick" || owner == "tarnwick-node") return WholeWordIn(help_[owner], option);
    if (owner.rfind("scripts/", 0) == 0) return Has(FileText((kSource / owner).string()), option);
    return WholeWordIn(help_["tarnwick"], option) || WholeWordIn(help_["tarnwick-node"], option);
  }

  // Every option given to one of ours (or to none named) is in its usage; every
  // command word given to the door is in the door's. A manual page's prose is
  // held to both programs' usages, as it names either.
  void CheckOptions(const Named& n) {
    static const std::regex separators(R"(\|\||&&|\$\(|[|;()`&])");
    static const std::regex option("(--[a-z][a-z0-9-]*|-[a-zA-Z])(=.*)?");
    static const std::regex command_word(R"(LOCAL|/[A-Z]{1,3}|%[A-Z]+%)");
    std::string spaced;
    for (std::sregex_token_iterator it(n.text.begin(), n.text.end(), separators, {-1, 0}), end; it != end; ++it) {
      const std::string piece = *it;
      spaced += std::regex_match(piece, separators) ? " " + (piece == "$(" ? std::string("(") : piece) + " " : piece;
    }
    const std::string start = n.code ? "" : "ours";
    std::vector<std::string> outer;  // the owners around a ( ... )
    std::string owner = start;
    std::istringstream words(spaced);
    for (std::string raw; words >> raw;) {
      if (raw == "(") {
        outer.push_back(owner);
        owner = start;
        continue;
      }
      if (raw == ")" && !outer.empty()) {
        owner = outer.back();
        outer.pop_back();
        continue;
      }
      if (std::regex_match(raw, separators)) {
        owner = start;
        continue;
      }
      const std::string word = Bare(raw);
      if (word.empty() || (word.find('=') != std::string::npos && word[0] != '-')) continue;
      std::smatch m;
      if (std::regex_match(word, m, option)) {
        if (owner == "?") continue;
        EXPECT_TRUE(KnownOption(owner, m[1].str()))
            << n.where << ": " << m[1].str() << (owner.empty() || owner == "ours" ? "" : " of " + owner)
            << " is in no usage: " << n.text;
        continue;
      }
      if (owner == "tarnwick" && std::regex_match(word, command_word)) {
        EXPECT_TRUE(WholeWordIn(help_["tarnwick"], word)) << n.where << ": command word " << word << ": " << n.text;
        continue;
      }
      std::string command = CommandOf(word, n.code);
      if (!n.code && (command == "tarnwick" || command == "tarnwick-node")) command = "ours";
      if (!command.empty() && (owner.empty() || owner == "ours" || owner == "?" || command != "?")) owner = command;
    }
  }

  // Every path of the installed tree that a document names is there.
  void CheckPaths(const Named& n) {
    static const std::regex splitters("[=:\\s]");
    const std::string spaced = std::regex_replace(n.text, splitters, " ");
    std::istringstream words(spaced);
    for (std::string raw; words >> raw;) {
      std::string path = Bare(raw);
      while (!path.empty() && path.back() == '/') path.pop_back();
      if (path.empty() || path.find_first_of("$*<>{}~%") != std::string::npos) continue;
      const std::string examples = root_ + "/usr/share/doc/tarnwick/examples/";
      std::string installed;
      static const std::regex installed_place("/usr/(local/)?(bin|sbin|lib|share)(/.*)?");
      if (path.rfind("/usr/local/", 0) == 0 && std::regex_match(path, installed_place)) {
        installed = root_ + "/usr/" + path.substr(11);
      } else if (std::regex_match(path, installed_place)) {
        installed = root_ + path;
      } else if (path.rfind("examples/", 0) == 0) {
        installed = examples + path.substr(9);
      } else if (path.rfind("drivers/", 0) == 0 || path.rfind("wrappers/", 0) == 0 ||
                 path.rfind("crlf-host", 0) == 0) {
        installed = examples + path;
      }
      if (!installed.empty()) {
        const bool ours = Has(path, "tarnwick");
        EXPECT_TRUE(fs::exists(installed) || (!ours && fs::exists(path)))
            << n.where << ": " << path << " is not in the install tree: " << n.text;
        continue;
      }
      for (const char* top : {"scripts/", "docs/", "man/", "bench/", "tests/", "packaging/"}) {
        if (path.rfind(top, 0) == 0) {
          EXPECT_TRUE(fs::exists(kSource / path)) << n.where << ": " << path;
        }
      }
      if (path == "/etc/default/tarnwick-node") {
        EXPECT_TRUE(Has(FileText(root_ + "/usr/lib/systemd/system/tarnwick-node@.service"), path)) << n.where;
      }
    }
  }

  std::map<std::string, std::string> help_;
  std::map<std::string, bool> foreign_;
};

// The heading's anchor as Markdown renderers make it.
std::string Anchor(const std::string& heading) {
  std::string out;
  for (char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (c == ' ' || c == '-') out += '-';
  }
  return out;
}

TEST_F(Documents, NameOnlyWhatTheProgramsAndTheInstallTreeHave) {
  if (!HaveProgram("groff")) GTEST_SKIP() << "groff is not installed";
  struct Doc {
    fs::path file;
    std::vector<Named> named;
  };
  std::vector<Doc> docs;
  for (const char* md : {"docs/sysop-guide.md", "README.md"}) {
    const std::string text = FileText((kSource / md).string());
    ASSERT_NE(text, "") << md;
    docs.push_back({kSource / md, CodeOf(text, md)});
  }
  for (const char* page : {"usr/share/man/man1/tarnwick.1", "usr/share/man/man8/tarnwick-node.8"}) {
    int status = -1;
    const std::string text = RunCaptured("groff -man -Tascii -P-cbou " + ShellQuoted(root_ + "/" + page), status);
    ASSERT_EQ(status, 0) << text;
    docs.push_back({fs::path(root_) / page, ParagraphsOfPage(text, page)});
  }
  for (const Doc& doc : docs)
    for (const Named& n : doc.named) {
      CheckOptions(n);
      CheckPaths(n);
    }

  // The guide's table of command words: each is the door's.
  const std::string guide = FileText((kSource / "docs/sysop-guide.md").string());
  const size_t table = guide.find("| word | effect |");
  ASSERT_NE(table, std::string::npos);
  int words = 0;
  for (const std::string& row : SplitAtNewlines(guide.substr(table))) {
    if (row.rfind("|", 0) != 0) break;
    const std::string first = row.substr(1, row.find('|', 1) - 1);
    static const std::regex span("`([^`]+)`");
    for (std::sregex_iterator it(first.begin(), first.end(), span), end; it != end; ++it) {
      std::istringstream each((*it)[1].str());
      std::string word;
      each >> word;
      if (word == "-") continue;  // "any other word that begins with -"
      EXPECT_TRUE(WholeWordIn(help_["tarnwick"], word)) << "command word " << word << " is not in tarnwick --help";
      ++words;
    }
  }
  EXPECT_GE(words, 8);

  // Every link of the guide and the README leads to a file or a heading.
  for (const char* md : {"docs/sysop-guide.md", "README.md", "docs/developing.md"}) {
    const fs::path file = kSource / md;
    const std::string text = FileText(file.string());
    std::set<std::string> anchors;
    for (const std::string& line : SplitAtNewlines(text))
      if (line.rfind("#", 0) == 0) anchors.insert(Anchor(line.substr(line.find(' ') + 1)));
    static const std::regex link(R"(\]\(([^)\s]+)\))");
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1].str();
      if (target.rfind("http", 0) == 0) continue;
      if (target[0] == '#') {
        EXPECT_TRUE(anchors.count(target.substr(1))) << md << ": no heading for " << target;
      } else {
        EXPECT_TRUE(fs::exists(file.parent_path() / target.substr(0, target.find('#')))) << md << ": " << target;
      }
    }
  }

  // One version: the manual pages' and both programs'.
  for (const auto& [program, page] : {std::pair<std::string, std::string>{"tarnwick", "man1/tarnwick.1"},
                                      {"tarnwick-node", "man8/tarnwick-node.8"}}) {
    static const std::regex header("\\.TH [^\n]* \"Tarnwick ([0-9.]+)\"");
    std::smatch m;
    const std::string text = FileText(root_ + "/usr/share/man/" + page);
    ASSERT_TRUE(std::regex_search(text, m, header)) << page;
    EXPECT_EQ(ShellOutput("ASAN_OPTIONS=detect_leaks=0 " + ShellQuoted(Program(program)) + " --version"),
              program + " " + m[1].str() + "\n");
  }

  // The manual page of a /usr install names each directory of the host's PATH once.
  const std::string page = FileText(root_ + "/usr/share/man/man1/tarnwick.1");
  EXPECT_TRUE(Has(page, "PATH=/usr/bin:/bin ")) << "the host entry's PATH";
  EXPECT_FALSE(Has(page, "/usr/bin:/usr/bin"));
}

}  // namespace
}  // namespace kestrel::testing
