// The drop-file readers and writers against any file contents. The first byte
// picks the format (low four bits), whether the names on disk are in lower case
// (bit 4) and whether the path is upper-cased as start-up does (bit 5); its top
// two bits pick the DORINFOx.DEF node letter. Formats that come with other files
// take a second byte: bit 0 and bit 1 leave out a companion file, bits 4-5 place
// the PCBoard user file (as named, in lower case on disk, in a subdirectory named
// with backslashes, or missing). The rest is the drop file; further parts, cut
// at the line "#--#", replace the companions' default contents.
//
// Each input runs as start-up and exit would: the reader, the normalising steps
// and the first status line, then the writer. A run-time error through the trap
// and the program's own end are accepted outcomes. What the writer produced must
// read back without error, and reading and writing it again must soon give the
// same bytes: the host gets back a file it can use again, and one that does not
// grow or wander with every call.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "fuzz_support.h"
#include "platform/system/errors.h"
#include "screen/display.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using fuzz::TrapHit;

constexpr std::string_view kPartMark = "\n#--#\n";

std::vector<std::string_view> SplitParts(std::string_view data) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = data.find(kPartMark);
    parts.push_back(data.substr(0, at));
    if (at == std::string_view::npos) return parts;
    data.remove_prefix(at + kPartMark.size());
  }
}

// The directory every input's files live in, one per process, named in lower case
// so that an upper-cased path reaches it only through the case-insensitive match.
// Never destroyed, so the clean-up at exit still finds its name.
const fs::path& Dir() { return fuzz::ScratchDir(); }

void ClearDir() {
  for (const fs::directory_entry& e : fs::directory_iterator(Dir())) fs::remove_all(e.path());
}

void WriteBytes(const std::string& name, std::string_view bytes) {
  fs::path p = Dir() / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using Files = std::map<std::string, std::string>;

Files Snapshot() {
  Files files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(Dir())) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    files[fs::relative(e.path(), Dir()).string()] =
        std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return files;
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Where the last two rounds of writing disagree, for whoever reads the crash.
void ReportDifference(const Files& before, const Files& after) {
  for (const auto& [name, bytes] : before) {
    auto other = after.find(name);
    if (other == after.end()) {
      std::fprintf(stderr, "%s: gone after the last round\n", name.c_str());
      continue;
    }
    if (other->second == bytes) continue;
    size_t at = std::mismatch(bytes.begin(), bytes.end(), other->second.begin(), other->second.end())
                    .first - bytes.begin();
    size_t from = at < 40 ? 0 : at - 40;
    std::fprintf(stderr, "%s differs at byte %zu:\n  before: %s\n  after:  %s\n", name.c_str(), at,
                 Escaped(bytes.substr(from, 80)).c_str(), Escaped(other->second.substr(from, 80)).c_str());
  }
}

// ---- Default companions: a well-formed call, so that a fuzzed drop file gets past them.

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string DefaultDoorSys() {
  return Lines({"COM1:", "14400", "8", "2", "38400", "Y", "N", "Y", "Y", "MARY ANNE DOE",
                "RIVERTON", "555-0101", "555-0102", "SECRET", "50", "7", "02/03/94", "2700", "45",
                "GR", "25", "N", "1,3", "3", "12/31/99", "12", "X", "1", "0", "0", "500",
                "07/04/70", "C:\\BBS", "C:\\BBS\\GEN", "THE SYSOP", "MAD", "03:00", "Y", "N", "Y",
                "7", "0", "02/02/94", "11:15", "10:40", "20", "0", "0", "0", "HELLO", "0", "0"});
}

void Put(std::string& rec, size_t offset, std::string_view bytes) {
  if (rec.size() < offset + bytes.size()) rec.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), rec.begin() + static_cast<std::ptrdiff_t>(offset));
}
std::string I16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

constexpr int kDefaultUserRecord = 2;

std::string DefaultPcboardSys() {
  std::string r(128, ' ');
  Put(r, 0, "-1 0 0-1 -1YN38400 9600");
  Put(r, 23, I16(kDefaultUserRecord));
  Put(r, 25, "MARY");
  Put(r, 40, "SECRET");
  Put(r, 52, I16(11 * 60 + 15));
  Put(r, 54, I16(5));
  Put(r, 56, "11:15");
  Put(r, 61, I16(60));
  Put(r, 63, I16(100));
  Put(r, 65, "B");
  Put(r, 80, ".ENG");
  Put(r, 84, "MARY ANNE DOE");
  Put(r, 109, I16(55));
  Put(r, 111, std::string(1, '\x03'));
  Put(r, 125, "2");
  return r;
}

std::string DefaultUserFile() {
  std::string out;
  for (int n = 1; n <= 3; ++n) {
    std::string r(400, '\0');
    Put(r, 0, "MARY ANNE DOE            RIVERTON                SECRET      555-0102     555-0101     940202");
    Put(r, 93, "10:40YZ ");
    Put(r, 101, "940201");
    Put(r, 107, "\x32");
    Put(r, 108, I16(12));
    Put(r, 110, "\x17");
    Put(r, 111, I16(3));
    Put(r, 113, I16(40));
    Put(r, 123, "A PLAIN COMMENT               ");
    Put(r, 183, I16(30));
    Put(r, 185, "991231");
    out += r;
  }
  return out;
}

// Where the user file is and how PCBOARD.DAT names it.
struct UserFilePlace {
  const char* on_disk;  // nullptr: no file
  const char* named;
};
constexpr UserFilePlace kUserFilePlaces[] = {
    {"USERS", "/USERS"}, {"users", "/USERS"}, {"SUB/USERS", "\\SUB\\USERS"}, {nullptr, "/NOSUCH"}};

// PCBOARD.DAT with line 29 naming the user file. A fuzzed PCBOARD.DAT keeps its
// own bytes everywhere else, line ends included; the path is never its own, so
// no input can point a writer outside the directory.
std::string PcboardDat(std::string_view fuzzed, bool use_fuzzed, const std::string& users_path) {
  std::vector<std::string> lines;
  if (use_fuzzed) {
    std::string_view rest = fuzzed;
    for (;;) {
      size_t lf = rest.find('\n');
      lines.emplace_back(rest.substr(0, lf));
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    if (lines.size() >= 29) lines[28] = users_path + "\r";
  } else {
    for (int i = 1; i <= 119; ++i) lines.push_back("LINE " + std::to_string(i) + "\r");
    lines[28] = users_path + "\r";
    lines.emplace_back();
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// ---- The formats, as start-up picks their readers and exit their writers.

void ReadUserinfoWithDoorSys() {
  const std::string path = caller.drop_file_path;
  caller.drop_file_path = path.substr(0, path.size() - 12) + "DOOR.SYS";
  ReadDoorSys();
  caller.drop_file_path = path;
  ReadUserinfoDat();
}

void ReadGtuserWithDefaults() {
  caller.com_port = 1;  // what start-up gives when the configuration file names none
  caller.node_number = 1;
  ReadGtuserBbs();
}

enum Companions { kNone, kDoorSysBeside, kPcboardKind1, kPcboardKind2 };

struct Format {
  const char* name;
  void (*read)();
  void (*write)();  // nullptr: never written back
  Companions companions;
};

const Format kFormats[] = {
    {"DOOR.SYS", &ReadDoorSys, &WriteDoorSys, kNone},
    {"CALLINFO.BBS", &ReadCallinfoBbs, &WriteCallinfoBbs, kNone},
    {"DORINFO1.DEF", &ReadDorinfoDef, &WriteDorinfoDef, kNone},
    {"SFDOORS.DAT", &ReadSfdoorsDat, &WriteSfdoorsDat, kNone},
    {"USERINFO.DAT", &ReadUserinfoWithDoorSys, &WriteUserinfoDat, kDoorSysBeside},
    {"GTUSER.BBS", &ReadGtuserWithDefaults, nullptr, kNone},
    {"TRIBBS.SYS", &ReadTribbsSys, &WriteTribbsSys, kNone},
    {"PCBOARD.SYS", &ReadPcboardSys, &WritePcboardSys, kPcboardKind1},
    {"USERS.SYS", &ReadUsersSys, &WriteUsersSys, kPcboardKind2},
    {"DOOR32.SYS", &ReadDoor32Sys, nullptr, kNone},
};
constexpr char kDorinfoNodes[] = {'1', '7', 'A', '0'};

testing::FakeClock clock_in_use;
testing::ScriptedKeys no_keys;

void FreshProgram() {
  testing::ResetEverything();
  clock_in_use = testing::FakeClock();  // every input at the same noon
  UseClock(&clock_in_use);
  UseKeySource(&no_keys);
  InstallErrorTrap(&fuzz::ThrowTrapHit);
}

enum class Outcome { kDone, kRaised, kEnded };

// Start-up's share (reader, normalising, first status line), then exit's writer.
// Whatever the input, the only user file the writer may write is the one placed
// in the directory, named `users_path`.
Outcome ReadAndWrite(const Format& format, const std::string& path, const std::string& users_path) {
  try {
    caller.drop_file_path = path;
    caller.door_start_minute = 12 * 60;
    format.read();
    FUZZ_CHECK(caller.pcb_users_path.empty() || caller.pcb_users_path == users_path);
    if (caller.first_name.empty()) {
      size_t space = caller.user_name.find(' ');
      if (space != std::string::npos) caller.first_name = caller.user_name.substr(0, space);
    }
    caller.local_mode = caller.connect_speed == "LOCAL" ? 1 : 0;
    ShowStatusLine();
    if (format.write != nullptr) format.write();
  } catch (const TrapHit&) {
    return Outcome::kRaised;
  } catch (const testing::ProgramEnded&) {
    return Outcome::kEnded;
  }
  return Outcome::kDone;
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    unsetenv("PCBDAT");  // PCBOARD.DAT is always the one beside the drop file
    return true;
  }();
  (void)once;

  fuzz::Input in(data, size);
  const uint8_t pick = in.Byte();
  const Format& format = kFormats[(pick & 0x0F) % std::size(kFormats)];
  const bool lower_on_disk = pick & 0x10;
  const bool upper_path = pick & 0x20;
  const uint8_t extras = format.companions != kNone ? in.Byte() : 0;
  const std::vector<std::string_view> parts = SplitParts(in.Rest());
  auto part = [&parts](size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
  auto has_part = [&parts](size_t i) { return i < parts.size(); };

  FreshProgram();
  ClearDir();

  std::string name = format.name;
  if (format.companions == kNone && name == "DORINFO1.DEF") name[7] = kDorinfoNodes[pick >> 6];
  auto disk = [lower_on_disk](const std::string& n) { return lower_on_disk ? Lower(n) : n; };
  const std::string dir_named = upper_path ? Upper(Dir().string()) : Dir().string();
  const std::string path = dir_named + "/" + name;

  WriteBytes(disk(name), part(0));
  std::string users_path;
  if (format.companions == kDoorSysBeside) {
    if (!(extras & 1)) WriteBytes(disk("DOOR.SYS"), has_part(1) ? part(1) : DefaultDoorSys());
  } else if (format.companions != kNone) {
    const UserFilePlace& place = kUserFilePlaces[(extras >> 4) & 3];
    users_path = dir_named + place.named;
    // Kind 1: the drop file, PCBOARD.DAT, the user file. Kind 2: USERS.SYS first,
    // then PCBOARD.SYS, PCBOARD.DAT and the user file.
    const size_t dat = format.companions == kPcboardKind2 ? 2 : 1;
    if (format.companions == kPcboardKind2 && !(extras & 1))
      WriteBytes(disk("PCBOARD.SYS"), has_part(1) ? part(1) : DefaultPcboardSys());
    const bool dat_left_out = format.companions == kPcboardKind2 ? (extras & 2) : (extras & 1);
    if (!dat_left_out) WriteBytes(disk("PCBOARD.DAT"), PcboardDat(part(dat), has_part(dat), users_path));
    if (place.on_disk != nullptr)
      WriteBytes(place.on_disk, has_part(dat + 1) ? part(dat + 1) : DefaultUserFile());
  }

  const Outcome first = ReadAndWrite(format, path, users_path);
  if (first != Outcome::kDone || format.write == nullptr) return 0;

  // Each later round reads what the one before wrote. A few fields of the
  // formats are read and written by different rules (a date cut by character
  // positions, a locked speed of "LOCAL" written as "0" and read back as the
  // connect speed), so the first rounds may still move; after that the file
  // must hold still.
  constexpr int kRounds = 10;
  Files before = Snapshot();
  for (int round = 2; round <= kRounds; ++round) {
    FreshProgram();
    FUZZ_CHECK(ReadAndWrite(format, path, users_path) == Outcome::kDone);
    Files after = Snapshot();
    if (after == before) return 0;
    if (round == kRounds) ReportDifference(before, after);
    before = std::move(after);
  }
  FUZZ_CHECK(!"the written files never settle");
  return 0;
}
