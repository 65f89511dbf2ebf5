#pragma once
// The ANSI interpreter: bytes in, changes to a TextScreen out, as the PC console
// driver did it. Understood: ESC[r;cH, ESC[r;cf, ESC[2J, ESC[K, ESC[0K, ESC[...m
// (0, 1, 5, 30-37, 40-47), CR, LF, BS, BEL, FF. Anything else is consumed, never
// shown. A sequence split across calls is completed by the next call.
#include <string>
#include <string_view>

#include "platform/text_screen.h"

namespace kestrel {

class AnsiInterpreter {
 public:
  explicit AnsiInterpreter(TextScreen& screen) : screen_(screen) {}
  void Feed(std::string_view bytes);
  void Reset();

 private:
  TextScreen& screen_;
  std::string pending_;  // an escape sequence not yet complete
  bool bold_ = false, blink_ = false;
  int fg_ = 7, bg_ = 0;
};

}  // namespace kestrel
