#pragma once
// A door with no console terminal shares its screen with one sysop at a time
// (`tarnwick --attach`); the call's node, caller and minutes left name it in
// listings. State: none of its own (platform/attach/console_share.h keeps the sockets).

namespace kestrel {

// Listens for a viewer when the console is headless; start-up calls it once the
// node number is known.
void ShareConsoleWhenHeadless();

}  // namespace kestrel
