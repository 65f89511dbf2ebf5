#pragma once
// The error log: the error screen, one line appended to KESTRL.ERR, the end.
#include <string>

namespace kestrel {

[[noreturn]] void LogError(int number, int line);
const char* ErrorMessage(int number);
// The KESTRL.ERR line for an error at a date and time (without its line end).
std::string ErrorLogLine(int number, int line, const std::string& date, const std::string& time);

// The traps: the framework's clears the local screen first.
void InstallFrameworkTrap();
void InstallDoorTrap();

}  // namespace kestrel
