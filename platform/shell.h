#pragma once
// The command shell.
#include <string>
#include <vector>

namespace kestrel {

// Runs one command line through /bin/sh and waits for it to end, with the caller
// link (when open) as its standard input and output. `args` reach the command as
// positional parameters ("$@"), never as shell text, so no value in them can
// change what the shell runs. An empty command runs nothing. The exit status is
// returned for logging only.
int RunCommandLine(const std::string& command, const std::vector<std::string>& args);

// Runs the sysop's interactive shell ($SHELL, else /bin/sh) on the console terminal
// and waits until the sysop leaves it; curses is suspended around it.
void RunInteractiveShell();

}  // namespace kestrel
