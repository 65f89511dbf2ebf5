#pragma once
// Framework start-up: the command tail and its options, the door configuration
// file, the drop-file reader, the status line and the caller link.
// State owned here: the door configuration file, left open after the framework's
// lines so that the door reads its own lines next.
#include <string>

namespace kestrel {

// Returns only on success, with the door configuration file still open after the
// framework's lines (not open on a local call).
void StartFramework();

// The door configuration file left open for the door's own lines.
bool ConfigFileOpen();
bool ConfigFileAtEnd();         // true too when the file is not open
std::string ReadConfigLine();   // raises 62 past the end, 52 when no file is open
void CloseConfigFile();

// The interrupt line the command tail asks for ("/5", "%IRQ%" with IRQ set ...).
int IrqLineFromTail(const std::string& tail);

}  // namespace kestrel
