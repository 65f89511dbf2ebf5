#pragma once
// The sysop's keys at the console, looked up by ReadLine with the key's KeyCode,
// and the chat, the shell and the screen repaint they start.
// State: none of its own beyond the key table; the chat flag is `input.in_chat`
// (framework/input.h). Each chat and shell keeps its screen image and remembered
// cursor and answer on its own stack frame, so a shell inside a chat puts both back
// in turn.
#include <cstdint>

#include "screen/scrsave.h"

namespace kestrel {

struct SysopKey {
  uint16_t code;
  void (*action)();
};

// The table entry for `code`, or nullptr for a key that does nothing.
const SysopKey* FindSysopKey(uint16_t code);

void ChatMode();                               // F10: sysop and caller type to each other
void DosShell();                               // F5: the sysop's interactive shell
void ToggleLocalDisplay();                     // F9: blank the sysop's screen, or bring it back
void RepaintScreen(const ScreenImage& image);  // rows 1-23 of a saved screen to both sides

}  // namespace kestrel
