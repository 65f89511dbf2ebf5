#pragma once
// The error log: the error screen, one line appended to KESTRL.ERR, the end.
// State: the log line being written, kept until KESTRL.ERR has it, so that a log
// that cannot be written still leaves the line in the sysop's diagnostics.
#include <string>

namespace kestrel {

// Tells the sysop's diagnostics the error and its cause, shows it on the local
// console, appends its line to KESTRL.ERR and ends with exit status 1, so that
// the host can tell a failed door from a finished one.
[[noreturn]] void LogError(int number, int line);
// The message for an error number ("Undefined error" for one not in the table).
const char* ErrorMessage(int number);
// The KESTRL.ERR line for an error at a date and time (without its line end).
std::string ErrorLogLine(int number, int line, const std::string& date, const std::string& time);

// The traps: the framework's clears the local screen first.
void InstallFrameworkTrap();
void InstallDoorTrap();

}  // namespace kestrel
