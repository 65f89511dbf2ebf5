#pragma once
// The exit sequence: goodbye, drop-file write-back, link closed, exit code 0.
// State: none; reads `fw.command_tail`, `fw.door_name`, `fw.board_name` and the
// caller record's `drop_file_kind`, `ansi_detected` and `local_mode`.
#include <string_view>

namespace kestrel {

// The one orderly end of a call; mode "Y" (any case) shows the goodbye texts.
[[noreturn]] void ExitDoor(std::string_view mode);

// The blanks that centre `measure` (cut to 78 characters) on a plain terminal.
int GoodbyePad(std::string_view measure);

}  // namespace kestrel
