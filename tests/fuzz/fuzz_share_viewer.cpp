// The viewer's side of the headless console against any door message. The
// input is one message as it would arrive. Whatever a door sends, the viewer
// takes only a node answer of at least its fixed part and only a screen of
// exactly its size, leaves everything as it was for any other, and a screen it
// takes has its cursor on the screen and every cell as sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/attach/console_viewer.h"
#include "platform/attach/share_protocol.h"
#include "platform/console/text_screen.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view m(reinterpret_cast<const char*>(data), size);

  share::NodeInfo info{7, "before", 9, "here"};
  const bool took_info = share::ReadInfo(m, info);
  const size_t address = m.size() >= share::kInfoFixed ? static_cast<uint8_t>(m[5]) : 0;
  FUZZ_CHECK(took_info == (m.size() >= share::kInfoFixed + address && m[0] == share::kInfo));
  if (took_info) {
    FUZZ_CHECK(info.address == m.substr(share::kInfoFixed, address));
    FUZZ_CHECK(info.caller == m.substr(share::kInfoFixed + address));
    FUZZ_CHECK(info.node >= -32768 && info.node <= 32767);
  } else {
    FUZZ_CHECK(info.node == 7 && info.caller == "before" && info.minutes_left == 9 && info.address == "here");
  }

  static TextScreen screen;
  screen.Reset();
  const TextScreen blank = screen;
  uint32_t beeps = 12345;
  const bool took_screen = share::ReadScreen(m, screen, beeps);
  FUZZ_CHECK(took_screen == (m.size() == share::kScreenMessage && m[0] == share::kScreen));
  if (!took_screen) {
    FUZZ_CHECK(beeps == 12345);
    FUZZ_CHECK(screen.cursor_row == blank.cursor_row && screen.cursor_col == blank.cursor_col);
    for (int row = 1; row <= TextScreen::kRows; ++row)
      for (int col = 1; col <= TextScreen::kCols; ++col) FUZZ_CHECK(screen.At(row, col) == blank.At(row, col));
    return 0;
  }
  FUZZ_CHECK(screen.cursor_row >= 1 && screen.cursor_row <= TextScreen::kRows);
  FUZZ_CHECK(screen.cursor_col >= 1 && screen.cursor_col <= TextScreen::kCols);
  const char* p = m.data() + 1;
  for (int row = 1; row <= TextScreen::kRows; ++row)
    for (int col = 1; col <= TextScreen::kCols; ++col, p += 2) {
      Cell c = screen.At(row, col);
      FUZZ_CHECK(c.ch == static_cast<uint8_t>(p[0]) && c.attr == static_cast<uint8_t>(p[1]));
    }
  return 0;
}
