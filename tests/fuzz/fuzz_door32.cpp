// DOOR32.SYS against any file contents. Header: one byte of flags (bit 0: the
// name on disk is in lower case, as most hosts write it; bit 1: the sysop set
// KESTREL_COM1). A run-time error through the trap is an accepted outcome.
// Otherwise the call is on COM port 1, and the link the file names is only ever
// an inherited descriptor, plain or telnet: no device, no host, no other
// option of a link value, and the sysop's own value still wins. The file is
// never written back, nor any other beside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "fuzz_support.h"
#include "platform/link/link_drivers.h"
#include "platform/link/link_value.h"
#include "platform/system/errors.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using fuzz::TrapHit;

const fs::path& Dir() { return fuzz::ScratchDir("kestrel-fuzz-door32-"); }

std::string Contents(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// "fd:N" or "fd:N,telnet", N a whole number, perhaps negative (no handle).
bool DescriptorValue(std::string_view v) {
  if (v.rfind("fd:", 0) != 0) return false;
  v.remove_prefix(3);
  if (v.size() > 7 && v.substr(v.size() - 7) == ",telnet") v.remove_suffix(7);
  if (!v.empty() && v[0] == '-') v.remove_prefix(1);
  return Digits(v);
}

kestrel::testing::FakeClock clock_in_use;
kestrel::testing::ScriptedKeys no_keys;

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::string_view bytes = in.Rest();
  const bool lower = flags & 1, sysop_value = flags & 2;

  kestrel::testing::ResetEverything();
  clock_in_use = kestrel::testing::FakeClock();
  UseClock(&clock_in_use);
  UseKeySource(&no_keys);
  InstallErrorTrap(&fuzz::ThrowTrapHit);
  sysop_value ? setenv("KESTREL_COM1", "stdio", 1) : unsetenv("KESTREL_COM1");
  for (const fs::directory_entry& e : fs::directory_iterator(Dir())) fs::remove_all(e.path());
  const fs::path on_disk = Dir() / (lower ? "door32.sys" : "DOOR32.SYS");
  std::ofstream(on_disk, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  bool done = true;
  try {
    caller.drop_file_path = (Dir() / "DOOR32.SYS").string();
    ReadDoor32Sys();
  } catch (const TrapHit&) {
    done = false;
  } catch (const kestrel::testing::ProgramEnded&) {
    done = false;
  }
  FUZZ_CHECK(Contents(on_disk) == bytes);
  size_t files = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(Dir())) files += e.path() == on_disk ? 1 : 100;
  FUZZ_CHECK(files == 1);
  if (!done) return 0;

  FUZZ_CHECK(caller.drop_file_kind == kDoor32Sys);
  FUZZ_CHECK(caller.com_port == 1);
  if (!caller.first_name.empty()) FUZZ_CHECK(caller.user_name.rfind(caller.first_name + " ", 0) == 0);
  const std::string value = LinkValueFor(1).value;
  if (sysop_value) {
    FUZZ_CHECK(value == "stdio");
  } else {
    FUZZ_CHECK(value == "/dev/ttyS0" || DescriptorValue(value));
    if (value != "/dev/ttyS0") {
      const LinkChoice choice = ParseLinkChoice(value);
      FUZZ_CHECK(choice.kind == LinkKind::kFd || choice.kind == LinkKind::kBroken);
      FUZZ_CHECK(!choice.utf8);
    }
  }
  unsetenv("KESTREL_COM1");
  return 0;
}
