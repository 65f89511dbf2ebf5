// The node's directory: claimed, emptied, filled.
#include "node/node_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwick::node {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigDefaults[] = {"DOOR32.SYS", "Tarnwick Node", "Sysop", "", "", "TARNWICK.LOG"};
constexpr int kConfigLines = 6;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> FileLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The set-up's configuration, whatever the case of its name.
fs::path SetupConfig(const fs::path& setup) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(setup, ec))
    if (Upper(e.path().filename().string()) == "TARNWICK.CFG") return e.path();
  return {};
}

bool Fail(std::string& error, const std::string& what) {
  error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::string Door32Text(const NodeCall& call) {
  // A link without telnet is type 1 ("serial"): the door passes its bytes untouched.
  const std::string alias = call.tag.empty() ? call.name : "[" + call.tag + "]" + call.name;
  const std::string lines[] = {call.telnet ? "2" : "1",  "0", call.speed, "Tarnwick node 1.0", "1", call.name, alias,
                               std::to_string(call.security), std::to_string(call.minutes), call.ansi ? "1" : "0",
                               std::to_string(call.node)};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string NodeConfigText(const std::vector<std::string>& setup_lines) {
  std::string text = std::string(kConfigDefaults[0]) + "\r\n";
  for (int i = 1; i < kConfigLines; ++i) {
    const bool have = setup_lines.size() > static_cast<size_t>(i);
    text += (have ? setup_lines[i] : std::string(kConfigDefaults[i])) + "\r\n";
  }
  return text;
}

bool SharedIntoNode(const std::string& entry, const std::string& log_name) {
  if (entry.empty() || entry[0] == '.') return false;
  const std::string up = Upper(entry);
  if (up == "TARNWICK.CFG" || up == Upper(log_name)) return false;
  for (const char* own : {".SYS", ".LOG", ".ERR", ".DEF", ".BBS"})
    if (EndsWith(up, own)) return false;
  return true;
}

int ClaimNode(const std::string& state_dir, std::string& dir, int& lock_fd, std::string& error) {
  for (int n = 1; n <= kMaxNodes; ++n) {
    const std::string path = state_dir + "/node" + std::to_string(n);
    if (::mkdir(path.c_str(), 0750) != 0 && errno != EEXIST) {
      Fail(error, "cannot make " + path);
      return 0;
    }
    // O_NOFOLLOW: a link put in the node's place is never followed or emptied.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path, ec)) fs::remove_all(e.path(), ec);
    if (ec) {
      error = "cannot empty " + path + ": " + ec.message();
      ::close(fd);
      return 0;
    }
    dir = path;
    lock_fd = fd;
    return n;
  }
  error = "every node number up to " + std::to_string(kMaxNodes) + " is in use under " + state_dir;
  return 0;
}

bool FillNode(const std::string& dir, const std::string& setup_dir, const NodeCall& call, std::string& error) {
  std::error_code ec;
  const fs::path setup = fs::absolute(setup_dir, ec);
  if (!fs::is_directory(setup, ec)) {
    errno = ec ? ec.value() : ENOTDIR;
    return Fail(error, "the set-up directory " + setup.string());
  }
  const fs::path cfg = SetupConfig(setup);
  const std::vector<std::string> setup_lines = cfg.empty() ? std::vector<std::string>{} : FileLines(cfg);
  const std::string config = NodeConfigText(setup_lines);
  std::string log_name = kConfigDefaults[5];
  if (setup_lines.size() >= static_cast<size_t>(kConfigLines)) log_name = setup_lines[5];

  for (const auto& e : fs::directory_iterator(setup, ec)) {
    const std::string name = e.path().filename().string();
    if (!SharedIntoNode(name, log_name)) continue;
    if (::symlink(e.path().c_str(), (dir + "/" + name).c_str()) != 0) return Fail(error, "cannot link " + name);
  }
  if (ec) {
    error = "cannot read the set-up directory " + setup.string() + ": " + ec.message();
    return false;
  }
  for (const auto& [name, text] : {std::pair{"tarnwick.cfg", config}, std::pair{"DOOR32.SYS", Door32Text(call)}}) {
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) return Fail(error, "cannot write " + path);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !written) return Fail(error, "cannot write " + path);
  }
  return true;
}

}  // namespace tarnwick::node
