// Every headless door a test starts, in-process or as the real binary, listens
// for a viewer; its socket goes in a directory of this test process, never in
// the machine's own run directory, where parallel tests would meet.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct PrivateRunDirectory {
  std::string dir;
  PrivateRunDirectory() {
    if (const char* set = getenv("KESTREL_RUN_DIR"); set != nullptr && *set != '\0') return;
    std::string path = "/tmp/kestrel-run-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) return;
    dir = path;
    setenv("KESTREL_RUN_DIR", dir.c_str(), 1);
  }
  ~PrivateRunDirectory() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};
PrivateRunDirectory the_run_directory;

}  // namespace
