#pragma once
// The ANSI interpreter: bytes in, changes to a TextScreen out, as the PC console
// driver did it. Understood: ESC[r;cH, ESC[r;cf, ESC[2J, ESC[K, ESC[0K, ESC[...m
// (0, 1, 5, 30-37, 40-47), the cursor moves ESC[nA/B/C/D and ESC[s/ESC[u, CR, LF,
// BS, BEL, FF. Anything else is consumed, never shown. A sequence split across
// calls is completed by the next call.
//
// State: the bytes of an unfinished sequence, the saved cursor and the colour the
// sequences set. That colour is the driver's own, as on the PC: text and clears
// that come through here use it, while the screen's drawing colour (direct
// writes, teletype) is left as the caller of Feed set it.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/text_screen.h"

namespace kestrel {

class AnsiInterpreter {
 public:
  explicit AnsiInterpreter(TextScreen& screen) : screen_(screen) {}
  void Feed(std::string_view bytes);  // interprets bytes at the screen's cursor
  void Reset();                       // white on black, no partial sequence, cursor saved at 1,1
  uint8_t attr() const { return attr_; }  // the colour the sequences have set

 private:
  void Dispatch(std::string_view sequence);  // runs one complete control sequence

  TextScreen& screen_;
  std::string pending_;  // an escape sequence not yet complete, ESC included
  bool overlong_ = false;  // the sequence outgrew any real one; it is dropped
  int saved_row_ = 1, saved_col_ = 1;
  uint8_t attr_ = 0x07;
};

}  // namespace kestrel
