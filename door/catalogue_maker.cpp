// The catalogue maker: `tarnwick --catalogue DIR [--protocols FILE]` writes a
// TARNWICK.DAT for the regular files of a directory on standard output, each
// described from the board's own lists (FILES.BBS, DESCRIPT.ION), the
// FILE_ID.DIZ inside its archive, or else its size and date. It is a sysop's
// tool run from the shell: no call, no framework, no console.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "door/door.h"

namespace tarnwick {

namespace {

constexpr size_t kLineWidth = 79;           // a description line, inside the 80 columns
constexpr size_t kMaxDizBytes = 64 * 1024;  // a DIZ is ten short lines; more is not one
constexpr off_t kMaxListBytes = 64 << 20;   // a FILES.BBS or protocols file larger than this is no list
constexpr long kMaxArchiveEntries = 100000;  // how far into an archive its DIZ is looked for

// The sample's protocols, for a catalogue made without --protocols.
const std::vector<std::string> kSampleProtocols = {
    "4",
    "Zmodem",         "sh drivers/zmodem.sh",
    "Ymodem (batch)", "sh drivers/ymodem.sh",
    "Xmodem",         "sh drivers/xmodem.sh",
    "Xmodem-1K",      "sh drivers/xmodem-1k.sh",
};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A name as the sysop's terminal may show it: control characters as "?".
std::string Shown(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

void Complain(const std::string& line) {
  const std::string out = "tarnwick: " + line + "\n";
  if (write(STDERR_FILENO, out.data(), out.size()) < 0) {
    // Nowhere left to tell it.
  }
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    if (lf == std::string::npos) lf = bytes.size();
    std::string line = bytes.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = lf + 1;
  }
  return lines;
}

// Reads a whole regular file below `dir_fd`; false, with the reason in `why`,
// when it cannot be opened or read, or is no regular file (a list linked to a
// device would never end).
bool ReadWhole(int dir_fd, const std::string& name, std::string& bytes, std::string& why) {
  const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxListBytes) {
    close(fd);
    why = "not a regular file of at most 64 MiB";
    return false;
  }
  bytes.clear();
  char chunk[8192];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    if (n <= 0) {
      close(fd);
      return n == 0;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The board's list of a file area: a name at the start of a line, blanks, the
// description; a line that starts with blanks or "|" goes on with the entry above.
std::map<std::string, std::string> ParseFilesBbs(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  std::string* current = nullptr;
  for (const std::string& line : SplitLines(bytes)) {
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t' || line[0] == '|') {
      std::string more = Trimmed(line);
      while (!more.empty() && more[0] == '|') more = Trimmed(more.substr(1));
      if (current != nullptr && !more.empty()) *current += (current->empty() ? "" : " ") + more;
      continue;
    }
    const size_t end = line.find_first_of(" \t");
    const std::string key = Upper(line.substr(0, end));
    const std::string text = end == std::string::npos ? "" : Trimmed(line.substr(end));
    auto [it, fresh] = entries.emplace(key, text);
    current = fresh ? &it->second : nullptr;  // the first entry of a name counts
  }
  return entries;
}

// One line a file: its name (in double quotes when it holds blanks), a blank,
// the description; what follows a code 4 is another program's data.
std::map<std::string, std::string> ParseDescriptIon(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  for (const std::string& line : SplitLines(bytes)) {
    std::string name, rest;
    if (!line.empty() && line[0] == '"') {
      const size_t close_quote = line.find('"', 1);
      if (close_quote == std::string::npos) continue;
      name = line.substr(1, close_quote - 1);
      rest = line.substr(close_quote + 1);
    } else {
      const size_t end = line.find(' ');
      name = line.substr(0, end);
      rest = end == std::string::npos ? "" : line.substr(end);
    }
    if (name.empty()) continue;
    rest = rest.substr(0, rest.find('\x04'));
    entries.emplace(Upper(name), Trimmed(rest));
  }
  return entries;
}

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The archives a FILE_ID.DIZ is looked for in (the archive library reads no ARJ).
bool IsArchiveName(const std::string& upper_name) {
  for (std::string_view end : {".ZIP", ".LZH", ".LHA", ".7Z", ".TAR", ".TGZ", ".TAR.GZ", ".TAR.BZ2", ".TAR.XZ"})
    if (EndsWith(upper_name, end)) return true;
  return false;
}

// The FILE_ID.DIZ of an archive, its bytes as they are; "" when it has none.
std::string DizOf(int dir_fd, const std::string& name) {
  const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(a.get());
  archive_read_support_format_7zip(a.get());
  archive_read_support_format_lha(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_bzip2(a.get());
  archive_read_support_filter_xz(a.get());
  std::string diz;
  if (archive_read_open_fd(a.get(), fd, 16384) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    for (long seen = 0; seen < kMaxArchiveEntries && archive_read_next_header(a.get(), &entry) == ARCHIVE_OK;
         ++seen) {
      const char* path = archive_entry_pathname(entry);
      if (path == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
      std::string_view p(path);
      const size_t slash = p.find_last_of('/');
      if (Upper(slash == std::string_view::npos ? p : p.substr(slash + 1)) != "FILE_ID.DIZ") continue;
      char chunk[8192];
      ssize_t n;
      while (diz.size() < kMaxDizBytes && (n = archive_read_data(a.get(), chunk, sizeof chunk)) > 0)
        diz.append(chunk, static_cast<size_t>(n));
      if (diz.size() > kMaxDizBytes) diz.resize(kMaxDizBytes);
      break;
    }
  }
  a.reset();
  close(fd);
  return diz;
}

std::string SizeAndDate(const struct stat& st) {
  std::string digits = std::to_string(static_cast<long long>(st.st_size));
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  char date[32];
  if (std::strftime(date, sizeof date, "%m-%d-%Y", &tm) == 0) date[0] = '\0';
  return digits + " bytes, " + date;
}

// Where the catalogue lies: the directory of standard output when it is a file,
// else the current one; paths below it are written relative to it.
std::string CatalogueDirectory() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = readlink("/proc/self/fd/1", target, sizeof target - 1);
    if (n > 0 && target[0] == '/') {
      std::string path(target, static_cast<size_t>(n));
      path.erase(path.find_last_of('/'));
      char* real = realpath(path.empty() ? "/" : path.c_str(), nullptr);
      if (real != nullptr) {
        std::string dir = real;
        std::free(real);
        return dir;
      }
    }
  }
  char* cwd = realpath(".", nullptr);
  if (cwd == nullptr) return "";
  std::string dir = cwd;
  std::free(cwd);
  return dir;
}

// The path of `dir` as the door will open it from the catalogue's directory.
std::string PathPrefix(const std::string& dir, const std::string& base) {
  if (dir == base) return "";
  if (base == "/") return dir + "/";
  if (!base.empty() && dir.compare(0, base.size() + 1, base + "/") == 0) return dir.substr(base.size() + 1) + "/";
  return dir == "/" ? "/" : dir + "/";
}

std::string_view Word(std::string_view text, size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
  const size_t start = at;
  while (at < text.size() && text[at] != ' ') ++at;
  return text.substr(start, at - start);
}

// Fills one line with the words from `at` up to `width` characters; a word
// wider than a line is cut where the line ends.
std::string FillLine(std::string_view text, size_t& at, size_t width) {
  std::string line;
  for (;;) {
    size_t next = at;
    const std::string_view word = Word(text, next);
    if (word.empty()) {
      at = next;
      return line;
    }
    const size_t room = line.empty() ? width : width - std::min(width, line.size() + 1);
    if (word.size() > room) {
      if (!line.empty()) return line;
      at = next - (word.size() - width);  // the rest of the word starts the next line
      return std::string(word.substr(0, width));
    }
    if (!line.empty()) line += ' ';
    line += word;
    at = next;
  }
}

}  // namespace

std::string CleanDescription(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
      ++i;
      if (kind == '[') {  // CSI: parameters up to the final byte
        ++i;
        while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {  // strings up to BEL or ESC backslash
        ++i;
        while (i < text.size() && text[i] != '\a' && !(text[i] == 0x1B && i + 1 < text.size() && text[i + 1] == '\\'))
          ++i;
        if (i < text.size() && text[i] == 0x1B) ++i;
      }
      continue;
    }
    if (c == '\t' || c == '\r' || c == '\n') {
      out += ' ';
    } else if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::pair<std::string, std::string> FoldDescription(std::string_view text) {
  const std::string clean = CleanDescription(text);
  size_t at = 0;
  std::string first = FillLine(clean, at, kLineWidth);
  const size_t second_at = at;
  std::string second = FillLine(clean, at, kLineWidth);
  if (second.empty()) return {first, "-"};
  // A second line that starts with "-" would be hidden in the list; a blank first shows it.
  if (second[0] == '-') {
    at = second_at;
    second = " " + FillLine(clean, at, kLineWidth - 1);
  }
  return {first, second};
}

int MakeCatalogue(int argc, char** argv) {
  std::string dir_arg, protocols_path;
  for (int i = 0; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--protocols" && i + 1 < argc) {
      protocols_path = argv[++i];
    } else if (dir_arg.empty() && word.substr(0, 2) != "--") {
      dir_arg = word;
    } else {
      Complain("usage: tarnwick --catalogue DIR [--protocols FILE] > TARNWICK.DAT");
      return 2;
    }
  }
  if (dir_arg.empty()) {
    Complain("usage: tarnwick --catalogue DIR [--protocols FILE] > TARNWICK.DAT");
    return 2;
  }

  std::vector<std::string> out_lines = kSampleProtocols;
  if (!protocols_path.empty()) {
    // `--protocols TARNWICK.DAT > TARNWICK.DAT`: the shell has emptied the file
    // (or appends to it) before a byte is read.
    struct stat in {}, out {};
    if (stat(protocols_path.c_str(), &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(in.st_mode) &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      Complain(Shown(protocols_path) + " is also where the catalogue goes, so the shell emptied it before it "
               "could be read: write the catalogue to another file, then rename it over " + Shown(protocols_path));
      return 1;
    }
    std::string bytes, why;
    if (!ReadWhole(AT_FDCWD, protocols_path, bytes, why)) {
      Complain("cannot read the protocols of " + Shown(protocols_path) + ": " + why);
      return 1;
    }
    const std::vector<std::string> lines = SplitLines(bytes);
    char* end = nullptr;
    const long count = lines.empty() ? -1 : std::strtol(lines[0].c_str(), &end, 10);
    // The door reads up to the tables' size, but its protocol menu shows at most ten.
    if (lines.empty() || end == lines[0].c_str() || count < 0 || count > kMenuLines) {
      Complain(Shown(protocols_path) + ": its first line is no protocol count of 0 to " +
               std::to_string(kMenuLines) + " (the protocol menu shows at most " + std::to_string(kMenuLines) + ")");
      return 1;
    }
    if (lines.size() < static_cast<size_t>(1 + 2 * count)) {
      Complain(Shown(protocols_path) + " ends before its " + std::to_string(count) + " protocols");
      return 1;
    }
    out_lines.assign(lines.begin() + 1, lines.begin() + 1 + 2 * count);
    out_lines.insert(out_lines.begin(), std::to_string(count));
  }

  char* real_dir = realpath(dir_arg.c_str(), nullptr);
  const int dir_fd = real_dir == nullptr ? -1 : open(real_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = dir_fd < 0 ? nullptr : fdopendir(dup(dir_fd));
  if (listing == nullptr) {
    Complain("cannot read the directory " + Shown(dir_arg) + ": " + std::strerror(errno));
    std::free(real_dir);
    if (dir_fd >= 0) close(dir_fd);
    return 1;
  }
  const std::string dir = real_dir;
  std::free(real_dir);

  std::vector<std::string> names;
  std::string files_bbs, descript_ion;  // their names as on disk
  while (dirent* e = readdir(listing)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string upper = Upper(name);
    // The directory's own lists describe the files; they are not offered.
    if (upper == "FILES.BBS") {
      if (files_bbs.empty() || name == "FILES.BBS") files_bbs = name;
      continue;
    }
    if (upper == "DESCRIPT.ION") {
      if (descript_ion.empty() || name == "DESCRIPT.ION") descript_ion = name;
      continue;
    }
    names.push_back(name);
  }
  closedir(listing);
  // In the order the list shows them: by the upper-case name, then as on disk.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string ua = Upper(a), ub = Upper(b);
    return ua != ub ? ua < ub : a < b;
  });

  std::map<std::string, std::string> bbs_entries, ion_entries;
  // A list that cannot be read is said, and the files it would describe get the next source.
  std::string bytes, why;
  for (auto [list, table, parse] : {std::tuple{&files_bbs, &bbs_entries, &ParseFilesBbs},
                                    std::tuple{&descript_ion, &ion_entries, &ParseDescriptIon}}) {
    if (list->empty()) continue;
    if (ReadWhole(dir_fd, *list, bytes, why))
      *table = parse(bytes);
    else
      Complain("cannot read " + Shown(dir + "/" + *list) + ": " + why);
  }

  const std::string prefix = PathPrefix(dir, CatalogueDirectory());
  std::vector<std::string> entries;
  int count = 0;
  for (const std::string& name : names) {
    const std::string shown = Shown(dir + "/" + name);
    if (count == kMaxFiles) {
      Complain("left out " + shown + ": a catalogue holds at most " + std::to_string(kMaxFiles) + " files");
      continue;
    }
    // A line end in a name would break the catalogue, and the list and preview
    // show the name and path as they are: such a name cannot be offered.
    if (HasControl(name)) {
      Complain("left out " + shown + ": its name holds control characters");
      continue;
    }
    struct stat st {};
    if (fstatat(dir_fd, name.c_str(), &st, 0) != 0) {
      Complain("left out " + shown + ": " + std::strerror(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      Complain("left out " + shown + ": a directory");
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      Complain("left out " + shown + ": not a regular file (a device, a pipe or a socket)");
      continue;
    }
    const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      Complain("left out " + shown + ": cannot be read: " + std::strerror(errno));
      continue;
    }
    close(fd);

    const std::string upper = Upper(name);
    std::pair<std::string, std::string> lines;
    for (const auto* table : {&bbs_entries, &ion_entries}) {
      const auto it = table->find(upper);
      if (it != table->end()) lines = FoldDescription(it->second);
      if (!lines.first.empty()) break;
    }
    if (lines.first.empty() && IsArchiveName(upper)) lines = FoldDescription(DizOf(dir_fd, name));
    if (lines.first.empty()) lines = {SizeAndDate(st), "-"};
    entries.push_back(upper);
    entries.push_back(lines.first);
    entries.push_back(lines.second);
    entries.push_back(prefix + name);
    ++count;
  }
  close(dir_fd);

  out_lines.push_back(std::to_string(count));
  out_lines.insert(out_lines.end(), entries.begin(), entries.end());
  std::string text;
  for (const std::string& line : out_lines) text += line + "\r\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Complain(std::string("cannot write the catalogue: ") + std::strerror(errno));
      return 1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace tarnwick
