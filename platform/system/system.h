#pragma once
// The program's arguments, environment and operating system.
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// Keeps the arguments the program was started with (main calls it first).
void SetProgramArguments(int argc, char** argv);
void SetProgramArguments(const std::string& tail);  // tests

// The arguments joined by single blanks, upper-cased: every test on the tail uses it.
const std::string& CommandTail();
// The same joined arguments in the case the host passed them.
const std::string& RawCommandTail();

// The options are whole words of the tail (blank and code 19 separate words), in
// any case: LOCAL, /FD, %IRQ% (or /%IRQ%), and "/" with a number. A path that
// merely holds the letters ("/usr/local/...", "/home/fdavis/...") is no option.
bool IsOptionWord(std::string_view word);
// The words of `tail`, in order.
std::vector<std::string> TailWords(std::string_view tail);
// True when `tail` holds `option` as a word of its own, in any case.
bool TailHasOption(std::string_view tail, std::string_view option);
// The raw tail with its option words taken out and the separators left, so that
// the door's command words are the tail's other words in the host's case. A
// LOCAL that is the first word stays: it is word 1, in the configuration file's place.
std::string CommandWordsTail();

// A door server's claim on its node number, handed over as the directory
// descriptor KESTREL_CLAIM_FD names (main calls it first, before anything is
// opened): kept open until the process ends, and marked close-on-exec so that no
// program the door runs holds the number. Only a directory descriptor above 2
// is taken; anything else is left as it was. The variable is removed either way.
// The descriptor taken, else -1.
int KeepInheritedClaim();

// An environment variable, "" when unset.
std::string GetEnv(const std::string& name);

// A user's name and home directory as /etc/passwd has them; empty where the
// user has no line there. Read from the file itself: a static program cannot
// load the name services the C library's look-up would want.
struct PasswordEntry {
  std::string name;
  std::string home;
};
PasswordEntry PasswordEntryOf(unsigned uid);

// This machine's name as gethostname(2) gives it, "" where it has none.
std::string HostName();
// A node as the sysop's lines and lists name it: "a:3", node 3 of the machine
// named a, so that the nodes of two door servers behind one address are told
// apart; the bare number where the machine has no name.
std::string NodeLabel(int node);

// The operating system's major and minor version (the kernel's release).
void OsVersion(int& major, int& minor);

}  // namespace kestrel
