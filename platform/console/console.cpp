#include "platform/console/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/charset/cp437.h"
#include "platform/console/ansi.h"
#include "platform/console/keyboard.h"
#include "platform/console/renderer.h"
#include "platform/system/clock.h"
#include "platform/system/diagnostics.h"
#include "platform/system/process.h"
#include "platform/system/sysop_console.h"
#include "platform/system/system.h"

namespace kestrel::console {
namespace {

TextScreen the_screen;
AnsiInterpreter the_interpreter(the_screen);
bool opened = false;
FILE* device = nullptr;  // a terminal opened by path (KESTREL_CONSOLE)
int beeps_rung = 0;
// The headless screen's sharing, when the program has it (told by that room).
void (*share_service)() = nullptr;
void (*share_reset)() = nullptr;

uint8_t AttrOf(int fg, int bg) {
  // As the PC's colour statement: foreground 16-31 blinks, backgrounds are 0-7.
  fg &= 31;
  return static_cast<uint8_t>((fg & 15) | ((bg & 7) << 4) | ((fg & 16) ? 0x80 : 0));
}

bool StartOnDevice(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!isatty(fd)) {
    ::close(fd);
    return false;
  }
  device = fdopen(fd, "r+");
  if (device == nullptr) {
    ::close(fd);
    return false;
  }
  if (!renderer::Start(device, device, nullptr)) {
    std::fclose(device);
    device = nullptr;
    return false;
  }
  return true;
}

bool StartOnStandardStreams() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  return renderer::Start(stdout, stdin, nullptr);
}

void CloseAtEnd() { Close(); }

// Curses gives the terminal back as it was before the door, which hides the last
// screen (the goodbye, an error): its text rows are left in the terminal instead.
void LeaveLastScreen(FILE* to) {
  int first = 0, last = 0;
  for (int row = 1; row <= 23; ++row)
    for (int col = 1; col <= TextScreen::kCols; ++col)
      if (the_screen.At(row, col).ch != ' ' && the_screen.At(row, col).ch != 0) {
        if (first == 0) first = row;
        last = row;
        break;
      }
  for (int row = first; row >= 1 && row <= last; ++row) {
    std::string line;
    for (int col = 1; col <= TextScreen::kCols; ++col) {
      char32_t cp = Cp437ToUnicode(the_screen.At(row, col).ch);
      if (cp < 0x80) {
        line += static_cast<char>(cp);
      } else if (cp < 0x800) {
        line += static_cast<char>(0xC0 | (cp >> 6));
        line += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        line += static_cast<char>(0xE0 | (cp >> 12));
        line += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        line += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(to, "%s\n", line.c_str());
  }
  std::fflush(to);
}

}  // namespace

void Open(bool streams_are_link) {
  if (opened) return;
  opened = true;
  std::string chosen = GetEnv("KESTREL_CONSOLE");
  bool started = false;
  if (chosen == "none")
    started = false;
  else if (!chosen.empty())
    started = StartOnDevice(chosen);
  else if (!streams_are_link)
    started = StartOnStandardStreams();
  if (!started) return;  // headless: the screen is still kept as data
  AtEndProcess(CloseAtEnd);
  SetIdleSource(IdleSource::kKeyboard, renderer::InputFd());
  beeps_rung = the_screen.beeps;
  renderer::Invalidate();
  renderer::Draw(the_screen);
}

bool Named() { return !GetEnv("KESTREL_CONSOLE").empty(); }

bool DrawsOn(int fd) {
  if (!renderer::Active() || fd < 0) return false;
  return SameOpenFile(device != nullptr ? fileno(device) : STDOUT_FILENO, fd);
}

void GiveUpTerminal() {
  if (!renderer::Active()) return;
  SetIdleSource(IdleSource::kKeyboard, -1);
  renderer::Stop();
  if (device != nullptr) {
    std::fclose(device);
    device = nullptr;
  }
}

void Close() {
  if (renderer::Active()) {
    // The last texts of a run (the goodbye, an error screen) are still to be seen.
    const bool hung_up = renderer::HungUp();
    if (!hung_up) renderer::Draw(the_screen);
    SetIdleSource(IdleSource::kKeyboard, -1);
    renderer::Stop();
    if (!hung_up) LeaveLastScreen(device != nullptr ? device : stdout);
  }
  if (device != nullptr) {
    std::fclose(device);
    device = nullptr;
  }
  opened = false;
}

bool HasTerminal() { return renderer::Active(); }

TextScreen& Screen() { return the_screen; }

void Write(std::string_view bytes) { the_interpreter.Feed(bytes); }

void Teletype(std::string_view text) { the_screen.Teletype(text); }

void PutText(int row, int col, std::string_view text, int fg, int bg) {
  // Clipped at column 80: a long name must not run into the next row.
  the_screen.Put(row, col, text, AttrOf(fg, bg));
}

void SetCursor(int row, int col) { the_screen.SetCursor(row, col); }
int CursorRow() { return the_screen.cursor_row; }
int CursorCol() { return the_screen.cursor_col; }

void ShowCursor(bool visible) {
  if (the_screen.cursor_visible == visible) return;
  the_screen.cursor_visible = visible;
  ++the_screen.changes;
}

void SetRegion(int top, int bottom) { the_screen.SetRegion(top, bottom); }
void SetColour(int fg, int bg) { the_screen.attr = AttrOf(fg, bg); }
void ClearRegion() { the_screen.ClearRegion(); }
void ClearAll() { the_screen.ClearAll(); }
Cell ReadCell(int row, int col) { return the_screen.At(row, col); }
void CopyScreen(uint16_t* dst) { the_screen.CopyTo(dst); }
void Beep() { ++the_screen.beeps; }

void Flush() {
  if (share_service != nullptr) share_service();  // a headless door's viewer sees what the terminal would
  if (!renderer::Active()) return;
  if (renderer::HungUp()) {
    // The sysop's terminal is gone: carry on headless rather than wake the idle
    // wait on a dead descriptor in every pass.
    Close();
    return;
  }
  for (; beeps_rung < the_screen.beeps; ++beeps_rung) renderer::Beep();
  renderer::Draw(the_screen);
}

void Suspend() {
  if (!renderer::Active()) return;
  renderer::Draw(the_screen);
  renderer::Suspend();
}

void ClearSuspended() {
  if (renderer::Active()) renderer::ClearSuspended();
}

void Resume() {
  if (!renderer::Active()) return;
  renderer::Resume();
  renderer::Draw(the_screen);
}

void Reset() {
  if (share_reset != nullptr) share_reset();
  Close();
  the_screen.Reset();
  the_interpreter.Reset();
  ResetKeyboard();
  beeps_rung = 0;
}

void ShareHeadlessScreen(void (*service)(), void (*reset)()) {
  share_service = service;
  share_reset = reset;
}

namespace {

// The rooms below the console ask it through these from start-up on.
[[maybe_unused]] const bool answers_given = [] {
  AnswerForTheConsole({&HasTerminal, &DrawsOn, &Flush});
  return true;
}();

}  // namespace

}  // namespace kestrel::console
