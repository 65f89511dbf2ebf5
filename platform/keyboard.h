#pragma once
// The local keyboard, read without waiting. A plain key gives its character
// (Enter 13, Backspace 8, Esc 27); an extended key gives NUL and its PC scan code
// (F1-F10 0x3B-0x44, Home 0x47, Up 0x48, PgUp 0x49, Left 0x4B, Right 0x4D, End 0x4F,
// Down 0x50, PgDn 0x51, Ins 0x52, Del 0x53, Alt+letter its letter's scan code).
// Headless there are no keys.
#include <string>

namespace kestrel {

class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual std::string Read() = 0;  // "" when no key is waiting
};

void UseKeySource(KeySource* source);  // nullptr: the console's own keyboard
std::string ReadLocalKey();

}  // namespace kestrel
