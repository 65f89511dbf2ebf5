#pragma once
// What the framework tests share: the exit code of a run that ends the program,
// the text on the local screen and the caller of a remote call.
#include <string>

#include "support/fakes.h"

namespace kestrel::testing {

// The exit code of a run that ends the program, -1 when `run` returns.
template <class Run>
int EndCode(Run run) {
  try {
    run();
  } catch (const ProgramEnded& e) {
    return e.code;
  }
  return -1;
}

// The characters of row `row` of the local screen, columns `from` to `to`.
std::string RowText(int row, int from = 1, int to = 80);

// Whether `text` stands on any of the 25 rows.
bool ScreenShows(const std::string& text);

// The caller record of a remote call on port 1 with `minutes` left, the door
// started at noon and the keyboard time-out at 240 seconds. The clock and the
// link are left to the test.
void SetRemoteCall(int minutes);

}  // namespace kestrel::testing
