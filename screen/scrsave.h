#pragma once
// Saving the local text screen into a screen image. No state of its own.
#include <array>
#include <cstdint>

namespace kestrel {

using ScreenImage = std::array<uint16_t, 2000>;  // character low byte, attribute high

// Fills `image` with the local screen's 2000 cells.
void SCRSAVE(ScreenImage& image, int page, int fast);

}  // namespace kestrel
