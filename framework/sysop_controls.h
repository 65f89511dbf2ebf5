#pragma once
// The sysop's keys at the console, looked up by ReadLine with the key's KeyCode,
// and the chat, the shell and the screen repaint they start.
#include <cstdint>

#include "screen/scrsave.h"

namespace kestrel {

struct SysopKey {
  uint16_t code;
  void (*action)();
};

// The table entry for `code`, or nullptr for a key that does nothing.
const SysopKey* FindSysopKey(uint16_t code);

void ChatMode();
void DosShell();
void RepaintScreen(const ScreenImage& image);

}  // namespace kestrel
