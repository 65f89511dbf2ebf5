#pragma once
// The rlogin start-up a calling board sends before the call (NUL, client user,
// NUL, server user, NUL, terminal/speed, NUL), read as pure functions of the
// bytes so far, and what the node makes of its fields: the caller's name and the
// board's tag, the terminal's kind and the speed. No state.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::node {

// The longest field each part of the start-up may hold, its NUL not counted.
constexpr size_t kClientUserField = 32;
constexpr size_t kServerUserField = 64;
constexpr size_t kTerminalField = 64;
// The caller's name as the drop file holds it: the name field of the host files.
constexpr size_t kNameField = 25;
constexpr size_t kTagField = 16;

struct RloginStartup {
  std::string client_user, server_user, terminal, speed;
};

enum class StartupState { kIncomplete, kComplete, kMalformed };

struct StartupParse {
  StartupState state = StartupState::kIncomplete;
  RloginStartup fields;
  std::string problem;  // for kMalformed: what was wrong, in plain words
  size_t used = 0;      // for kComplete: the bytes the start-up took
};

// What the bytes received so far make: more needed, a whole start-up, or a
// start-up that no more bytes can mend.
StartupParse ParseRloginStartup(std::string_view bytes);

// `text` without control characters (C0 and DEL), blanks at its ends trimmed,
// then cut to `width` bytes.
std::string CleanText(std::string_view text, size_t width);

// The server user as door-sharing networks send it: "[tag]name" keeps the
// board's tag apart from the name; anything else is all name. Both cleaned and cut.
struct CallerName {
  std::string tag, name;
};
CallerName SplitBoardTag(std::string_view server_user);

// Whether the terminal type names a terminal that takes ANSI sequences.
bool TerminalIsAnsi(std::string_view terminal);

}  // namespace tarnwick::node
