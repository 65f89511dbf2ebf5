// Linked only into the static door. SQLite can load extensions with dlopen,
// which a static binary cannot do safely (the C library of the machine it runs
// on may differ from the one it was linked with); the door loads none, so every
// such call is answered "cannot" instead.
#include <cstddef>

extern "C" void* __wrap_dlopen(const char*, int) { return nullptr; }
