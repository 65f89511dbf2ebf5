#pragma once
// Caller input: ReadLine, the one place the program waits for an answer.
// State owned here: `no_newline_once` (set by a caller to drop the line end after
// the next answer) and `in_chat` (1 while the sysop chats; the sysop's ESC then
// ends the chat line). The answer itself is `out.input_line` (screen/display.h).
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

struct InputState {
  int no_newline_once = 0;
  int in_chat = 0;
};
extern InputState input;

// What one ReadLine call asks for, with the neutral values, so a call names only
// what it sets: ReadLine({.max_len = 1, .auto_return = 1, .prompt = "> "}).
struct ReadLineOptions {
  int max_len = 0;      // the answer's greatest length; 0 or less: no limit
  int32_t timeout = 0;  // seconds the whole input may take; 0: no limit; negative: its size
  int echo_fg = 7;      // colours of the echoed characters
  int echo_bg = 0;
  int auto_return = 0;      // 1: ends by itself at max_len (hot keys); 0: refuses more until CR
  std::string_view prompt;  // shown first; its colour codes are interpreted
  int prompt_fg = 7;
  int prompt_bg = 0;
  int prompt_row = 0;  // 0: the current output row
  int prompt_col = 0;  // 0: the current output column
  int echo = 1;        // 1: taken characters are echoed; any other value: silently
};

// Shows the prompt, then polls the caller and the local keyboard until a carriage
// return, a full hot-key answer, the time-out ("-1") or, in chat, the sysop's
// ESC (a sysop key action that leaves `out.input_line` as ESC alone ends it).
std::string ReadLine(const ReadLineOptions& opt);

void ResetInputState();  // tests

}  // namespace kestrel
