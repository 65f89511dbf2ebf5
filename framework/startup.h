#pragma once
// Framework start-up: the command tail and its options, the door configuration
// file, the drop-file reader, the status line and the caller link.
#include <string>

namespace kestrel {

// Returns only on success, with the door configuration file still open after the
// framework's lines (not open on a local call).
void StartFramework();

// The door configuration file left open for the door's own lines.
bool ConfigFileOpen();
bool ConfigFileAtEnd();
std::string ReadConfigLine();   // raises 62 past the end
void CloseConfigFile();

}  // namespace kestrel
