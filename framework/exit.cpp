#include "framework/exit.h"

#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "framework/errorlog.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "platform/system/errors.h"
#include "platform/system/file_calls.h"
#include "platform/system/process.h"
#include "platform/system/system.h"
#include "screen/display.h"
#include "screen/utilities.h"

namespace kestrel {
namespace {

// The write-back for each drop-file kind: a writer, nothing (kinds 5, 9 and 11,
// whose file the BBS does not take back), or absent (no drop file was read).
struct WriteBack {
  int16_t kind;
  void (*writer)();
};
constexpr WriteBack kWriteBacks[] = {
    {kPcboardSys, &WritePcboardSys},   {kUsersSys, &WriteUsersSys},
    {kDoorSys, &WriteDoorSys},         {kCallinfoBbs, &WriteCallinfoBbs},
    {5, nullptr},                      {kDorinfoDef, &WriteDorinfoDef},
    {kSfdoorsDat, &WriteSfdoorsDat},   {kUserinfoDat, &WriteUserinfoDat},
    {kGtuserBbs, nullptr},             {kTribbsSys, &WriteTribbsSys},
    {kDoor32Sys, nullptr},
};

const WriteBack* FindWriteBack(int16_t kind) {
  for (const WriteBack& w : kWriteBacks)
    if (w.kind == kind) return &w;
  return nullptr;
}

// Centred by DisplayText for an ANSI terminal; led by blanks for a plain one,
// where positioning means nothing.
void ShowCentred(const std::string& text, const std::string& measure, int fg, int new_line) {
  if (caller.ansi_detected == -1) {
    DisplayText(text, {.fg = fg, .new_line = new_line, .centre = 1, .colour_codes = 1});
  } else {
    DisplayText(std::string(GoodbyePad(measure), ' ') + text,
                {.fg = fg, .new_line = new_line, .colour_codes = 1});
  }
}

void ShowGoodbye() {
  NewLines(1);
  ShowCentred("Thank you for using ^" + fw.door_name + "^", "Thank YOU FOR USING " + fw.door_name,
              14, 1);
  NewLines(1);
  std::string board = Trim(fw.board_name);
  ShowCentred("Please wait while |" + board + "| reloads.",
              "PLEASE WAIT WHILE " + board + " RELOADS.", 11, 0);
  DisplayText(" ", {.fg = 15, .new_line = 1});
}

void ShowWriteError() {
  console::Beep();
  console::ClearAll();
  BigText("ERROR!", "#", 8, 20, PackAttr(31, 4));
  console::SetCursor(20, 20);
  console::Teletype("Error writing System File!!");
  WaitSeconds(4);
}

void WriteDropFileBack() {
  const WriteBack* w = FindWriteBack(caller.drop_file_kind);
  if (w == nullptr) {
    ShowWriteError();
  } else if (w->writer != nullptr) {
    w->writer();
  }
}

}  // namespace

int GoodbyePad(std::string_view measure) {
  int length = static_cast<int>(measure.size() > 78 ? 78 : measure.size());
  int gap = 80 - length;
  // Half of an odd gap goes to the even neighbour.
  int half = gap / 2;
  if (gap % 2 != 0 && half % 2 != 0) ++half;
  return half;
}

void ExitDoor(std::string_view mode) {
  NumberedPoint point(9905);
  InstallFrameworkTrap();
  // Leaving already: a hang-up from here on changes nothing about the way out.
  DisarmCarrierTrap();
  CloseAllFiles();
  if (TailHasOption(fw.command_tail, "LOCAL")) {
    console::Teletype("\r\nReturning you to DOS\r\n");
  } else {
    if (UpperCase(mode) == "Y") ShowGoodbye();
    WriteDropFileBack();
  }
  if (caller.local_mode == 0 && LinkIsOpen()) CloseLink();
  CloseAllFiles();
  EndProcess(0);
}

}  // namespace kestrel
