#pragma once
// The program's arguments, environment and operating system.
#include <string>

namespace kestrel {

// Keeps the arguments the program was started with (main calls it first).
void SetProgramArguments(int argc, char** argv);
void SetProgramArguments(const std::string& tail);  // tests

// The arguments joined by single blanks, upper-cased: every test on the tail uses it.
const std::string& CommandTail();
// The same joined arguments in the case the host passed them.
const std::string& RawCommandTail();

// An environment variable, "" when unset.
std::string GetEnv(const std::string& name);

// The operating system's major and minor version (the kernel's release).
void OsVersion(int& major, int& minor);

}  // namespace kestrel
