// Saving the local text screen, for the chat and the shell to put back.
#include "screen/scrsave.h"

#include "screen/utilities.h"

namespace kestrel {

void SCRSAVE(ScreenImage& image, int page, int fast) { CopyScreen(image.data(), page, fast); }

}  // namespace kestrel
