#pragma once
// The exit sequence: goodbye, drop-file write-back, link closed, exit code 0.
#include <string_view>

namespace kestrel {

[[noreturn]] void ExitDoor(std::string_view mode);

}  // namespace kestrel
