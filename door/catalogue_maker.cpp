// The catalogue maker: `tarnwick --catalogue DIR [--protocols FILE] [--output
// FILE] [--follow-links]` writes a TARNWICK.DAT for the regular files of a
// directory, each described from the board's own lists (FILES.BBS,
// DESCRIPT.ION), the FILE_ID.DIZ inside its archive, or else its size and date.
// It is a sysop's tool run from the shell: no call, no framework, no console.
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
#include <langinfo.h>
#include <clocale>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "door/catalogue_maker.h"
#include "door/door.h"
#include "door/file_area.h"
#include "platform/link/utf8.h"
#include "platform/system/diagnostics.h"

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

// Whether the sysop's terminal speaks UTF-8, looked at once a run.
struct MakerTerminal {
  bool utf8 = false;
};
MakerTerminal g_terminal;

// A name as the sysop's terminal shows it.
std::string Shown(std::string_view text) { return ForTerminal(text, g_terminal.utf8); }

// True when `text` holds a byte above 127 and is whole UTF-8 throughout: no
// stray byte, no overlong form, no surrogate.
bool IsUtf8BeyondAscii(std::string_view text) {
  bool high = false;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    high = true;
    const int len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || i + static_cast<size_t>(len) > text.size()) return false;
    char32_t cp = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += static_cast<size_t>(len);
  }
  return high;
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

}  // namespace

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

namespace {

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The archives a FILE_ID.DIZ is looked for in (the archive library reads no ARJ).
bool IsArchiveName(const std::string& upper_name) {
  for (std::string_view end : {".ZIP", ".LZH", ".LHA", ".7Z", ".TAR", ".TGZ", ".TAR.GZ", ".TAR.BZ2", ".TAR.XZ"})
    if (EndsWith(upper_name, end)) return true;
  return false;
}

}  // namespace

std::string DizOfArchive(int fd) {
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
  return diz;
}

std::string TextAsCp437(std::string_view text) {
  if (!IsUtf8BeyondAscii(text)) return std::string(text);
  std::string out;
  kestrel::Utf8Decoder decoder;
  decoder.Feed(text, out);
  return out;
}

std::string ForTerminal(std::string_view text, bool utf8_terminal) {
  if (utf8_terminal) return kestrel::OneLine(IsUtf8BeyondAscii(text) ? std::string(text) : kestrel::Cp437ToUtf8(text));
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) c = '?';
  }
  return out;
}

namespace {

// The FILE_ID.DIZ of an archive in the directory; "" when it has none.
std::string DizOf(int dir_fd, const std::string& name) {
  const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  std::string diz = DizOfArchive(fd);
  close(fd);
  return diz;
}

std::string SizeAndDate(const struct stat& st) {
  return GroupedDigits(static_cast<int64_t>(st.st_size)) + " bytes, " + ShortDate(st.st_mtime);
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out = real;
  std::free(real);
  return out;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the catalogue lies: the directory of the output file, or of standard
// output when it is a file, else the current one; paths below it are written
// relative to it.
std::string CatalogueDirectory(const std::string& output) {
  if (!output.empty()) return RealPath(ParentOf(output));
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = readlink("/proc/self/fd/1", target, sizeof target - 1);
    if (n > 0 && target[0] == '/') {
      const std::string dir = RealPath(ParentOf(std::string(target, static_cast<size_t>(n))));
      if (!dir.empty()) return dir;
    }
  }
  return RealPath(".");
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
  const std::string clean = CleanDescription(TextAsCp437(text));
  size_t at = 0;
  std::string first = FillLine(clean, at, kLineWidth);
  const size_t second_at = at;
  std::string second = FillLine(clean, at, kLineWidth);
  if (second.empty()) return {first, "-"};
  // A second line that starts with "-" would be hidden in the list; a blank first shows it.
  const bool dash = second[0] == '-';
  const size_t width = kLineWidth - (dash ? 1 : 0);
  at = second_at;
  second = FillLine(clean, at, width);
  size_t rest = at;
  if (!Word(clean, rest).empty()) {
    // Text is left over: the line ends at a word, and "..." says something was cut.
    at = second_at;
    second = FillLine(clean, at, width - 3) + "...";
  }
  return {first, dash ? " " + second : second};
}

namespace {

// The maker's options, walked by one loop and printed by --help.
struct MakerOptions {
  std::string dir, protocols, output;
  bool follow_links = false, help = false;
};
struct MakerOption {
  const char* name;
  const char* value;  // the value's name; null when the option takes none
  void (*set)(MakerOptions&, const char*);
  const char* help;
};
constexpr MakerOption kMakerOptions[] = {
    {"--protocols", "FILE", [](MakerOptions& o, const char* v) { o.protocols = v; },
     "copy the protocols from FILE, an existing catalogue (else the sample's four)"},
    {"--output", "FILE", [](MakerOptions& o, const char* v) { o.output = v; },
     "write the catalogue to FILE whole (a new file renamed over it), not to standard output"},
    {"--follow-links", nullptr, [](MakerOptions& o, const char*) { o.follow_links = true; },
     "list links that lead outside DIR too"},
    {"--help", nullptr, [](MakerOptions& o, const char*) { o.help = true; }, "this text"},
};

std::string MakerUsage() {
  std::string usage = "usage: tarnwick --catalogue DIR";
  for (const MakerOption& o : kMakerOptions) {
    if (std::string_view(o.name) == "--help") continue;
    usage += std::string(" [") + o.name + (o.value ? std::string(" ") + o.value : "") + "]";
  }
  return usage;
}

void PrintMakerHelp() {
  std::string text = MakerUsage() + "\n\nWrites a catalogue (TARNWICK.DAT) of the regular files in DIR.\n\n";
  for (const MakerOption& o : kMakerOptions) {
    std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
    left.resize(std::max<size_t>(left.size() + 1, 22), ' ');
    text += left + o.help + "\n";
  }
  std::fputs(text.c_str(), stdout);
}

// 0 with the options read, else the exit status of a wrong command line.
int ReadMakerOptions(int argc, char** argv, MakerOptions& options) {
  for (int i = 0; i < argc; ++i) {
    const std::string_view word = argv[i];
    const MakerOption* found = nullptr;
    for (const MakerOption& o : kMakerOptions)
      if (word == o.name) found = &o;
    if (found != nullptr && (found->value == nullptr || i + 1 < argc)) {
      found->set(options, found->value ? argv[++i] : nullptr);
    } else if (found == nullptr && options.dir.empty() && word.substr(0, 1) != "-" && !word.empty()) {
      options.dir = word;
    } else {
      if (found != nullptr)
        Complain(std::string(found->name) + " needs a " + found->value);
      else if (word.substr(0, 1) == "-")
        Complain("unknown option " + Shown(word));
      else
        Complain("one directory only: " + Shown(word) + " is a second");
      Complain(MakerUsage());
      return 2;
    }
  }
  if (options.dir.empty() && !options.help) {
    Complain(MakerUsage());
    return 2;
  }
  return 0;
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `path` is `dir` itself or lies below it.
bool Inside(const std::string& path, const std::string& dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path == dir || path.compare(0, dir.size() + 1, dir + "/") == 0;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The catalogue written whole: a new file beside `output`, flushed, given the
// old file's mode, then renamed over it, so a door reading it meanwhile finds the
// old catalogue or the new one, never an empty or a half one.
bool ReplaceWhole(const std::string& output, const std::string& text) {
  const std::string parent = ParentOf(output);
  const size_t slash = output.find_last_of('/');
  const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  std::string temp = parent + "/." + base + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    Complain("cannot write the catalogue beside " + Shown(output) + ": " + std::strerror(errno));
    return false;
  }
  struct stat old {};
  mode_t mode = 0;
  if (stat(output.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const bool ok = WriteAll(fd, text) && fsync(fd) == 0 && fchmod(fd, mode) == 0;
  const int err = errno;
  close(fd);
  if (!ok || rename(temp.c_str(), output.c_str()) != 0) {
    const int why = ok ? errno : err;
    unlink(temp.c_str());
    Complain("cannot write the catalogue " + Shown(output) + ": " + std::strerror(why) + "; it is left as it was");
    return false;
  }
  return true;
}

}  // namespace

int MakeCatalogue(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  g_terminal.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  MakerOptions options;
  if (const int status = ReadMakerOptions(argc, argv, options); status != 0) return status;
  if (options.help) {
    PrintMakerHelp();
    return 0;
  }
  const std::string& dir_arg = options.dir;
  const std::string& protocols_path = options.protocols;

  // The catalogue's own file, wherever it goes, is never an entry of it.
  std::vector<struct stat> own_output;
  struct stat out_st {};
  if (options.output.empty() ? fstat(STDOUT_FILENO, &out_st) == 0 && S_ISREG(out_st.st_mode)
                             : stat(options.output.c_str(), &out_st) == 0)
    own_output.push_back(out_st);

  std::vector<std::string> out_lines = kSampleProtocols;
  if (!protocols_path.empty()) {
    // `--protocols TARNWICK.DAT > TARNWICK.DAT`: the shell has emptied the file
    // (or appends to it) before a byte is read.
    struct stat in {}, out {};
    if (options.output.empty() && stat(protocols_path.c_str(), &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
        S_ISREG(in.st_mode) && SameInode(in, out)) {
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

  const std::string prefix = PathPrefix(dir, CatalogueDirectory(options.output));
  // The path is shown in the preview as it is, and a line end in it would split
  // an entry: a directory named so cannot be offered, whatever its files.
  if (HasControl(prefix)) {
    Complain("cannot list the files of " + Shown(dir) + ": its path holds control characters, which the "
             "catalogue would hand to the caller's terminal; rename the directory");
    close(dir_fd);
    return 1;
  }
  std::vector<std::string> entries;
  int count = 0;
  for (const std::string& name : names) {
    const std::string shown = Shown(dir + "/" + name);
    // A line end in a name would break the catalogue, and the list and preview
    // show the name and path as they are: such a name cannot be offered.
    if (HasControl(name)) {
      Complain("left out " + shown + ": its name holds control characters");
      continue;
    }
    struct stat st {};
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Complain("left out " + shown + ": " + std::strerror(errno));
      continue;
    }
    // A link may lead anywhere the maker's user can read; one out of the area
    // is offered only when the sysop says so.
    if (S_ISLNK(st.st_mode)) {
      const std::string target = RealPath(dir + "/" + name);
      if (target.empty()) {
        Complain("left out " + shown + ": a link to nothing there (" + std::strerror(errno) + ")");
        continue;
      }
      if (!options.follow_links && !Inside(target, dir)) {
        Complain("left out " + shown + ": a link to " + Shown(target) + ", outside " + Shown(dir) +
                 " (--follow-links lists it)");
        continue;
      }
      if (fstatat(dir_fd, name.c_str(), &st, 0) != 0) {
        Complain("left out " + shown + ": " + std::strerror(errno));
        continue;
      }
    }
    if (std::any_of(own_output.begin(), own_output.end(), [&](const struct stat& o) { return SameInode(o, st); }))
      continue;
    if (S_ISDIR(st.st_mode)) {
      Complain("left out " + shown + ": a directory");
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      Complain("left out " + shown + ": not a regular file (a device, a pipe or a socket)");
      continue;
    }
    if (count == kMaxFiles) {
      Complain("left out " + shown + ": a catalogue holds at most " + std::to_string(kMaxFiles) + " files");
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
    entries.push_back(Upper(TextAsCp437(name)));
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
  if (!options.output.empty()) return ReplaceWhole(options.output, text) ? 0 : 1;
  if (!WriteAll(STDOUT_FILENO, text)) {
    Complain(std::string("cannot write the catalogue: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace tarnwick
