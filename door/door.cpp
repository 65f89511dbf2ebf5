// Start-up, the banner, the main menu and the end of the program.
#include "door/door.h"

#include "dropfiles/caller_record.h"
#include "dropfiles/helpers.h"
#include "framework/errorlog.h"
#include "framework/exit.h"
#include "framework/input.h"
#include "framework/link.h"
#include "framework/startup.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/system.h"
#include "screen/boxit.h"
#include "screen/display.h"

namespace tarnwick {

using namespace kestrel;

DoorState door;

namespace {

TextAppender g_log;

// The maker's notice under the banner's title.
constexpr const char* kBannerLines[] = {
    "[Tarnwick v1.0]",
    "Copyright (c) 2026 Tarnwick Software",
    "Written by the Tarnwick developers",
    "14 Wharf Lane, Millbrook",
    "Harwell Cross HC4 7TB",
};

// The framework's four lines are read by start-up; on a local call start-up reads
// none, so the door reads its own two from the named file when it exists.
std::string ReadDoorLogPath() {
  if (ConfigFileOpen()) {
    ReadConfigLine();  // reserved
    std::string path = ReadConfigLine();
    CloseConfigFile();
    return path;
  }
  const std::string first_word = door.word_count > 0 ? door.command_word[1] : std::string();
  if (!first_word.empty() && FileExists(first_word) == -1) {
    TextReader cfg;
    cfg.Open(first_word);
    for (int i = 0; i < 4; ++i) cfg.ReadLine();
    cfg.ReadLine();  // reserved
    std::string path = cfg.ReadLine();
    cfg.Close();
    return path;
  }
  return "TARNWICK.LOG";
}

}  // namespace

void WriteDoorLog(std::string_view line) {
  if (g_log.IsOpen()) g_log.WriteLine(line);
}

std::string NumberWithBlank(long long n) {
  return n < 0 ? std::to_string(n) : " " + std::to_string(n);
}

void SplitCommandWords(std::string_view tail) {
  NumberedPoint point(3);
  door.word_count = 0;
  for (auto& w : door.command_word) w.clear();
  bool inside = false;
  for (char c : tail) {
    if (c == ' ' || c == 19) {
      inside = false;
      continue;
    }
    if (!inside) {
      if (door.word_count == kMaxCommandWords) break;
      ++door.word_count;
      inside = true;
    }
    door.command_word[door.word_count] += c;
  }
}

void RunDoor() {
  NumberedPoint point(0);
  fw.door_name = "Tarnwick";
  fw.door_version = " v1.0 ";
  fw.keyboard_timeout = 240;

  StartFramework();
  // The words keep the host's case: an upper-cased path handed to a driver would
  // name nothing on Linux. Every test on the tail itself uses its upper-cased form.
  SplitCommandWords(RawCommandTail());
  const std::string log_path = ReadDoorLogPath();

  InstallDoorTrap();
  DetectAnsi();
  if (caller.ansi_detected == -1) caller.ansi_mode = -1;

  point.Set(8);
  g_log.Open(log_path);
  WriteDoorLog("");
  WriteDoorLog("");

  if (door.word_count == 1) WriteDoorLog(caller.alias);
  if (door.word_count > 1) AutoDownload(door.command_word[2], door.command_word[3]);
  RunMenus(Step::kShowBanner);
}

void RunMenus(Step first) {
  Step step = first;
  for (;;) {
    switch (step) {
      case Step::kShowBanner: step = ShowBanner(); break;
      case Step::kMainMenu: step = MainMenu(); break;
      case Step::kLoadCatalogue: step = LoadCatalogue(); break;
      case Step::kSelectFile: step = SelectFile(); break;
      case Step::kChooseProtocol: step = ChooseProtocol(); break;
      case Step::kSendFile: step = SendFile(); break;
    }
  }
}

// The banner box at `top`: the frame, then the five slots centred over it.
void DrawBanner(int top) {
  for (int i = 0; i < 5; ++i) door.menu_line[i + 1] = kBannerLines[i];
  BOXIT(top, 19, top + 5, 59, 1, 0, 4, 15, 4, 32, -1, "", 0, 4);
  for (int i = 1; i <= 5; ++i) DisplayText(door.menu_line[i], 15, 4, 0, 0, top + i - 1, 18, 1, 1, 0, 0);
}

Step ShowBanner() {
  NumberedPoint point(8);
  ClearScreen(0);
  DrawBanner(3);
  return Step::kMainMenu;
}

Step MainMenu() {
  NumberedPoint point(8);
  const char* lines[] = {"", "Main Menu - ", "", " [S]ee Files for download  [Q]uit to the BBS ", ""};
  for (int i = 0; i < 5; ++i) door.menu_line[i + 1] = lines[i];
  for (int i = 1; i <= 5; ++i)
    DisplayText(door.menu_line[i], i <= 3 ? 14 : 11, 0, 0, 0, 13 + i, 2, 1, 0, 0, 0);
  std::string answer = ReadLine(0, 260, 15, 1, 1, "> ", 12, 0, 19, 2, 1);
  if (UpperCase(answer) == "S") return Step::kLoadCatalogue;
  EndProgram();
}

void EndProgram() {
  NumberedPoint point(3);
  WriteDoorLog("Program ended at: " + DateText());
  g_log.Close();
  ExitDoor("Y");
}

void ResetCatalogue();

void ResetDoorState() {
  door = DoorState{};
  g_log.Close();
  ResetCatalogue();
}

}  // namespace tarnwick
