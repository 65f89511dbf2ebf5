// Tarnwick: a file-download door. The host runs it for one caller.
#include <string_view>

#include "door/door.h"
#include "platform/console_viewer.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  // The sysop's viewer of a headless node is no call at all.
  if (argc >= 2 && std::string_view(argv[1]) == "--attach") return kestrel::share::RunViewer(argc - 2, argv + 2);
  kestrel::SetProgramArguments(argc, argv);
  tarnwick::RunDoor();
}
