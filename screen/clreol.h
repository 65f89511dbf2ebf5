#pragma once
// Clearing the rest of a line on both screens.

namespace kestrel {

void CLREOL(int row, int col, int bg);

}  // namespace kestrel
