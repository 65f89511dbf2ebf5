#pragma once
// The continue prompt.

namespace kestrel {

void PressEnter();

}  // namespace kestrel
