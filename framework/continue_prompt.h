#pragma once
// The continue prompt: pauses the output until the caller (or the sysop) presses
// Enter. State: none; it saves and restores `cursor_row` and `cursor_col` around
// the prompt for an ANSI caller.

namespace kestrel {

// Shows the prompt, takes a line silently and, for an ANSI caller, wipes the prompt again.
void PressEnter();

}  // namespace kestrel
