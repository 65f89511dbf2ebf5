// The node's directories: checked, claimed, emptied, filled, all by descriptor.
#include "node/node_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace tarnwick::node {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigDefaults[] = {"DOOR32.SYS", "Tarnwick Node", "Sysop", "", "", "TARNWICK.LOG"};
constexpr int kConfigLines = 6;
constexpr char kErrorLog[] = "KESTRL.ERR";
// In the state directory: held while a claim is made and the caps counted.
constexpr char kClaimsLock[] = ".claims";
// In a node directory: the address of the call that holds it.
constexpr char kSourceFile[] = ".caller";
constexpr size_t kSourceBytes = 128;
constexpr int kClaimsWaitMs = 5000;
constexpr int kClaimsTryMs = 20;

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

// `what`, then the system's error for errno as it is now.
std::string WithErrno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool Fail(std::string& error, const std::string& what) {
  error = WithErrno(what);
  return false;
}

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Empty when the directory behind `fd` is this user's own and no one else may write it.
std::string NotOwnReason(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return WithErrno("cannot look at " + path);
  if (st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return "";
  return path + " belongs to uid " + std::to_string(st.st_uid) + " with mode " + Mode(st.st_mode) +
         ": it must be the node user's own (uid " + std::to_string(geteuid()) + ") and writable by no one else";
}

// Opens the directory `name` under `parent` (AT_FDCWD for a path) and checks it.
// Only a path the sysop or systemd gave may end in a link (DynamicUser makes
// /var/lib/NAME one): what the node makes itself is never followed.
int OpenOwnAt(int parent, const std::string& name, const std::string& path, bool make, std::string& error,
              bool follow = false) {
  if (make && mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    error = WithErrno("cannot make " + path);
    return -1;
  }
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ELOOP || errno == ENOTDIR ? path + " is not a directory (a link or a file is in its place)"
                                               : WithErrno("cannot open " + path);
    return -1;
  }
  error = NotOwnReason(fd, path);
  if (error.empty()) return fd;
  close(fd);
  return -1;
}

// A walk of the directory behind `fd` on a descriptor of its own, from its
// first entry: the duplicate shares its position with every earlier walk.
// Null, with errno, when it cannot be begun.
DIR* WalkFromStart(int fd) {
  const int walk = dup(fd);
  DIR* d = walk >= 0 ? fdopendir(walk) : nullptr;
  if (!d) {
    const int saved = errno;
    if (walk >= 0) close(walk);
    errno = saved;
    return nullptr;
  }
  rewinddir(d);
  return d;
}

// Removes everything under `fd` (at `path`), links as links, and says what failed.
bool EmptyAt(int fd, const std::string& path, std::string& error) {
  DIR* d = WalkFromStart(fd);
  if (!d) return Fail(error, "cannot read " + path);
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) ok = Fail(error, "cannot read " + path);
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string at = path + "/" + name;
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = Fail(error, "cannot look at " + at);
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        ok = Fail(error, "cannot open " + at);
        break;
      }
      const bool emptied = EmptyAt(sub, at, error);
      close(sub);
      if (!emptied) {
        ok = false;
        break;
      }
    }
    if (unlinkat(fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      ok = Fail(error, "cannot remove " + at);
      break;
    }
  }
  closedir(d);
  return ok;
}

// Writes `text` as the new file `name` under `fd`.
bool WriteNewAt(int fd, const std::string& name, const std::string& path, const std::string& text,
                std::string& error) {
  const int out = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (out < 0) return Fail(error, "cannot write " + path);
  const bool written = write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int saved = errno;
  if (close(out) != 0 || !written) {
    if (!written) errno = saved;
    return Fail(error, "cannot write " + path);
  }
  return true;
}

// The source a live node's call came from, "" when it cannot be read.
std::string SourceOf(int node_fd) {
  const int in = openat(node_fd, kSourceFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return "";
  char buf[kSourceBytes];
  const ssize_t n = read(in, buf, sizeof buf);
  close(in);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The number of a "nodeN" entry, 0 for any other name.
int NodeNumber(const std::string& name) {
  if (name.size() < 5 || name.size() > 7 || name.compare(0, 4, "node") != 0 || name[4] == '0') return 0;
  for (size_t i = 4; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
  return std::stoi(name.substr(4));
}

// Holds the state directory's claims lock while it lives.
class ClaimsLock {
 public:
  ClaimsLock(int state_fd, const std::string& state_path, bool (*stopped)(), std::string& error) {
    const std::string path = state_path + "/" + kClaimsLock;
    fd_ = openat(state_fd, kClaimsLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error = WithErrno("cannot open " + path);
      return;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0 || st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
      error = path + " is not the node user's own file";
    } else {
      // Held for moments only; a wait longer than a caller would bear is a fault.
      for (int tries = 0; flock(fd_, LOCK_EX | LOCK_NB) != 0; ++tries) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
          error = WithErrno("cannot lock " + path);
        } else if (stopped && stopped()) {
          error = "ended while waiting for " + path;
        } else if (tries >= kClaimsWaitMs / kClaimsTryMs) {
          error = path + " stayed locked for " + std::to_string(kClaimsWaitMs / 1000) + " seconds";
        } else {
          usleep(kClaimsTryMs * 1000);
          continue;
        }
        break;
      }
    }
    if (!error.empty()) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~ClaimsLock() {
    if (fd_ >= 0) close(fd_);
  }
  ClaimsLock(const ClaimsLock&) = delete;
  ClaimsLock& operator=(const ClaimsLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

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

std::string DoorLogName(const std::vector<std::string>& setup_lines) {
  const std::string line = setup_lines.size() >= static_cast<size_t>(kConfigLines) ? setup_lines[5] : "";
  const std::string name = line.substr(line.find_last_of("/\\") == std::string::npos ? 0 : line.find_last_of("/\\") + 1);
  return name.empty() || name == "." || name == ".." ? kConfigDefaults[5] : name;
}

std::string NodeConfigText(const std::vector<std::string>& setup_lines, const std::string& records) {
  std::string text = std::string(kConfigDefaults[0]) + "\r\n";
  for (int i = 1; i < kConfigLines - 1; ++i) {
    const bool have = setup_lines.size() > static_cast<size_t>(i);
    text += (have ? setup_lines[i] : std::string(kConfigDefaults[i])) + "\r\n";
  }
  text += DoorLogName(setup_lines) + "\r\n";
  for (size_t i = kConfigLines; i < setup_lines.size(); ++i) text += setup_lines[i] + "\r\n";
  if (!records.empty()) text += "RECORDS " + records + "\r\n";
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

int OpenOwnDirectory(const std::string& path, bool make, std::string& error) {
  return OpenOwnAt(AT_FDCWD, path, path, make, error, true);
}

Claim ClaimNode(int state_fd, const std::string& state_path, const std::string& source, const Caps& caps,
                bool (*stopped)()) {
  Claim claim;
  ClaimsLock lock(state_fd, state_path, stopped, claim.problem);
  if (!lock.held()) return claim;

  // What the state directory holds: the live claims and their sources, and the
  // entries no call may use.
  std::set<int> taken;
  int live = 0, from_source = 0;
  {
    DIR* d = WalkFromStart(state_fd);
    if (!d) {
      claim.problem = WithErrno("cannot read " + state_path);
      return claim;
    }
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      const int n = NodeNumber(name);
      if (n == 0) continue;
      std::string problem;
      const int fd = OpenOwnAt(state_fd, name, state_path + "/" + name, false, problem);
      if (fd < 0) {
        taken.insert(n);
        claim.notes.push_back(problem + "; node " + std::to_string(n) + " is passed over");
        continue;
      }
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        taken.insert(n);
        ++live;
        if (SourceOf(fd) == source) ++from_source;
      }
      close(fd);  // a lock taken here only to look is let go at once
    }
    closedir(d);
  }
  if (live >= caps.max_nodes) {
    claim.end = ClaimEnd::kAllBusy;
    claim.problem = "all " + std::to_string(caps.max_nodes) + " nodes are busy (--max-nodes " +
                    std::to_string(caps.max_nodes) + ")";
    return claim;
  }
  if (from_source >= caps.per_source) {
    claim.end = ClaimEnd::kSourceBusy;
    claim.problem = std::to_string(from_source) + " calls from " + source + " are in already (--per-source " +
                    std::to_string(caps.per_source) + ")";
    return claim;
  }
  int n = 1;
  while (n <= caps.max_nodes && taken.count(n)) ++n;
  if (n > caps.max_nodes) {
    claim.end = ClaimEnd::kAllBusy;
    claim.problem = "no node number up to " + std::to_string(caps.max_nodes) + " can be used under " + state_path;
    return claim;
  }
  const std::string name = "node" + std::to_string(n);
  claim.dir = state_path + "/" + name;
  const int fd = OpenOwnAt(state_fd, name, claim.dir, true, claim.problem);
  if (fd < 0) return claim;
  // Only the node's user may open it, so no one else can take its lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fchmod(fd, 0700) != 0) {
    claim.problem = WithErrno("cannot claim " + claim.dir);
    close(fd);
    return claim;
  }
  if (!EmptyAt(fd, claim.dir, claim.problem) ||
      !WriteNewAt(fd, kSourceFile, claim.dir + "/" + kSourceFile, source, claim.problem)) {
    close(fd);
    return claim;
  }
  claim.end = ClaimEnd::kClaimed;
  claim.node = n;
  claim.dir_fd = fd;
  return claim;
}

bool FillNode(const Claim& claim, const std::string& setup_dir, const std::string& logs_dir, const NodeCall& call,
              const std::string& records, std::string& error) {
  std::error_code ec;
  const fs::path setup = fs::absolute(setup_dir, ec);
  if (!fs::is_directory(setup, ec)) {
    errno = ec ? ec.value() : ENOTDIR;
    return Fail(error, "the set-up directory " + setup.string());
  }
  const fs::path cfg = SetupConfig(setup);
  const std::vector<std::string> setup_lines = cfg.empty() ? std::vector<std::string>{} : FileLines(cfg);
  const std::string log_name = DoorLogName(setup_lines);
  const int fd = claim.dir_fd;

  for (const auto& e : fs::directory_iterator(setup, ec)) {
    const std::string name = e.path().filename().string();
    if (!SharedIntoNode(name, log_name)) continue;
    if (symlinkat(e.path().c_str(), fd, name.c_str()) != 0) return Fail(error, "cannot link " + claim.dir + "/" + name);
  }
  if (ec) {
    error = "cannot read the set-up directory " + setup.string() + ": " + ec.message();
    return false;
  }
  for (const auto& [name, text] : {std::pair{std::string("tarnwick.cfg"), NodeConfigText(setup_lines, records)},
                                   std::pair{std::string("DOOR32.SYS"), Door32Text(call)}})
    if (!WriteNewAt(fd, name, claim.dir + "/" + name, text, error)) return false;
  // The logs of every call, in files that outlive the next one.
  for (const std::string& name : {log_name, std::string(kErrorLog)})
    if (symlinkat((logs_dir + "/" + name).c_str(), fd, name.c_str()) != 0)
      return Fail(error, "cannot link " + claim.dir + "/" + name);
  return true;
}

}  // namespace tarnwick::node
