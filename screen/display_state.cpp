/*
 * Holds the single output state the screen writers share.
 */
#include "screen/display.h"

namespace kestrel {

OutputState out;

// Cursor returns to 1,1; nothing is drawn.
void ResetOutputState() { out = OutputState{}; }

}  // namespace kestrel
