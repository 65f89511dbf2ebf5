#pragma once
// The local keyboard, read without waiting. A plain key gives its character
// (Enter 13, Backspace 8, Esc 27); an extended key gives NUL and its PC scan code
// (F1-F10 0x3B-0x44, Home 0x47, Up 0x48, PgUp 0x49, Left 0x4B, Right 0x4D, End 0x4F,
// Down 0x50, PgDn 0x51, Ins 0x52, Del 0x53, Alt+letter its letter's scan code).
// Headless there are no keys.
//
// State: the key source in use (a test's scripted keys, or none for the console
// terminal's own keyboard) and the keys read ahead while an escape sequence was
// being completed. The translation from what the terminal sends to key texts is a
// set of pure tables, below, so it is tested without a terminal.
#include <string>
#include <string_view>

namespace kestrel {

class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual std::string Read() = 0;  // "" when no key is waiting
};

void UseKeySource(KeySource* source);  // nullptr: the console's own keyboard
std::string ReadLocalKey();            // "" when no key is waiting
// Where a headless console's keys come from (a viewer's sysop), told by the room
// that attaches viewers; none: a headless console has no keys.
void TakeHeadlessKeysFrom(std::string (*take)());
void ResetKeyboard();                  // forgets keys read ahead

// The key text of a curses KEY_ code; "" for a key the PC keyboard had no code for.
std::string KeyFromCursesCode(int code);
// The key text of a typed character (Unicode, as the terminal sent it): CP437 for
// the glyphs the code page has, '?' for the others.
std::string KeyFromCharacter(char32_t ch);

// An escape sequence the terminal sent, ESC first. kNeedMore: a prefix of a known
// or still open sequence (only while `more_may_come`); kKey: `key` from the first
// `used` bytes; kUnknown: `used` bytes of a sequence that names no key, dropped.
// With nothing more to come, a lone ESC is the Esc key and ESC + letter is Alt.
struct KeyMatch {
  enum Kind { kNeedMore, kKey, kUnknown } kind = kNeedMore;
  std::string key;
  size_t used = 0;
};
KeyMatch KeyFromSequence(std::string_view bytes, bool more_may_come);

}  // namespace kestrel
