/*
 * Reads the local screen back as text, cell by cell, and fills the global caller and fw records
 * for a remote call.
 */
#include "support/framework_test.h"

#include <cstdint>

#include "dropfiles/caller_record.h"
#include "platform/console/console.h"

namespace kestrel::testing {

std::string RowText(int row, int from, int to) {
  std::string text;
  for (int col = from; col <= to; ++col) text += static_cast<char>(console::Screen().At(row, col).ch);
  return text;
}

bool ScreenShows(const std::string& text) {
  // Rows are searched one at a time, so text that wraps onto the next row is not found.
  for (int row = 1; row <= 25; ++row)
    if (RowText(row).find(text) != std::string::npos) return true;
  return false;
}

void SetRemoteCall(int minutes) {
  caller.local_mode = 0;
  caller.local_display = -1;
  caller.com_port = 1;
  caller.minutes_left = static_cast<int16_t>(minutes);
  caller.time_left_entry = static_cast<int16_t>(minutes);
  // Minutes since midnight: 12 * 60, matching a new FakeClock's 12:00.
  caller.door_start_minute = 720;
  fw.keyboard_timeout = 240;
}

}  // namespace kestrel::testing
