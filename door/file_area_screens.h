#pragma once
// The extended file area's screens at the list's prompts: sizes and dates on the
// name lines, the preview without the server's path, the find, the new files,
// the tagged files and their batch. Only reached while `door.extended_area` is on.
//
// State owned here: none; the tagged files are `door.tagged`.
#include <string>

namespace tarnwick {

// What an answer at the list's prompts came to.
enum class AreaAnswer {
  kNotOurs,   // a number or an answer of the plain list
  kAskAgain,  // done here; the prompt follows
  kSend,      // the tagged files go to the protocol choice as `door.batch`
};
AreaAnswer AreaCommand(const std::string& answer);

// The list prompts with the area's commands, each within one 80-column line.
const char* AreaNumberPrompt();
const char* AreaMorePrompt();

// Entry n's name line: its number, name, the file's size and date.
std::string AreaNameLine(int n);
// The preview's five lines into `door.menu_line[1..5]`: name, both description
// lines (a lone "-" left out), the size and date, and an empty line.
void FillAreaPreview(int n);

// A protocol that takes several files in one run: its command's last word is
// "%FILES%". The command without that word; "" for any other protocol.
std::string BatchCommand(const std::string& protocol_command);

}  // namespace tarnwick
