// PLACEHOLDER-SCAFFOLD: the door's entry point, replaced by the door's own flow.
#include "platform/system.h"
int main(int argc, char** argv) { kestrel::SetProgramArguments(argc, argv); return 0; }
