/*
 * Defines the shared input state and restores its defaults between tests.
 */
#include "framework/input.h"

namespace kestrel {

InputState input;

void ResetInputState() { input = InputState{}; }

}  // namespace kestrel
