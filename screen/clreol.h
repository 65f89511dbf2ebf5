#pragma once
// Clearing the rest of a line on both screens. No state of its own.

namespace kestrel {

// Clears row 1-23 from column 1-80 to its end in `bg`; other positions do nothing.
void CLREOL(int row, int col, int bg);

}  // namespace kestrel
