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

// Shows `prompt`, then polls the caller and the local keyboard until a carriage
// return, a full hot-key answer, the `timeout` ("-1") or, in chat, the sysop's
// ESC (a sysop key action that leaves `out.input_line` as ESC alone ends it).
std::string ReadLine(int max_len, int32_t timeout, int echo_fg, int echo_bg, int auto_return,
                     std::string_view prompt, int prompt_fg, int prompt_bg, int prompt_row,
                     int prompt_col, int echo);

void ResetInputState();  // tests

}  // namespace kestrel
