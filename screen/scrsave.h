#pragma once
// Saving the local text screen into a screen image.
#include <array>
#include <cstdint>

namespace kestrel {

using ScreenImage = std::array<uint16_t, 2000>;  // character low byte, attribute high

void SCRSAVE(ScreenImage& image, int page, int fast);

}  // namespace kestrel
