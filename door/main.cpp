// Tarnwick: a file-download door. The host runs it for one caller.
#include "door/door.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  kestrel::SetProgramArguments(argc, argv);
  tarnwick::RunDoor();
}
