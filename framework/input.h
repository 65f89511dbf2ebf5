#pragma once
// Caller input: ReadLine, the one place the program waits for an answer.
// State owned here: `no_newline_once` and `in_chat`.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

struct InputState {
  int no_newline_once = 0;
  int in_chat = 0;
};
extern InputState input;

std::string ReadLine(int max_len, int32_t timeout, int echo_fg, int echo_bg, int auto_return,
                     std::string_view prompt, int prompt_fg, int prompt_bg, int prompt_row,
                     int prompt_col, int echo);

void ResetInputState();  // tests

}  // namespace kestrel
