// Start-up, the banner, the main menu, the menu loop and the end of the program.
#include "door/door.h"
#include "door/download_records.h"

#include <cstring>
#include <iterator>

#include "dropfiles/caller_record.h"
#include "dropfiles/helpers.h"
#include "framework/errorlog.h"
#include "framework/exit.h"
#include "framework/input.h"
#include "framework/link.h"
#include "framework/startup.h"
#include "platform/system/clock.h"
#include "platform/system/diagnostics.h"
#include "platform/system/errors.h"
#include "platform/system/system.h"
#include "platform/system/text_io.h"
#include "screen/boxit.h"
#include "screen/display.h"

namespace tarnwick {

using namespace kestrel;

DoorState door;

namespace {

TextAppender g_log;
std::string g_log_path;
// Once the call is under way, a line the log cannot take costs the caller nothing.
bool g_log_started = false;

constexpr const char* kLocalLogPath = "TARNWICK.LOG";
constexpr int kFrameworkConfigLines = 4;

// The title over the banner's top edge and the maker's notice under it.
constexpr const char* kBannerLines[] = {
    "[Tarnwick v1.0]",
    "Copyright (c) 2026 Tarnwick Software",
    "Written by the Tarnwick developers",
    "14 Wharf Lane, Millbrook",
    "Harwell Cross HC4 7TB",
};

// The main menu's five lines and their colours.
struct MenuText {
  const char* text;
  int fg;
};
constexpr MenuText kMainMenu[] = {
    {"", 14}, {"Main Menu - ", 14}, {"", 14}, {" [S]ee Files for download  [Q]uit to the BBS ", 11}, {"", 11},
};
constexpr int kMainMenuRow = 14;

// The line after the door log's path that turns the extended file area on.
constexpr const char* kExtendedAreaLine = "EXTENDED";

bool TurnsOnTheExtendedArea(const std::string& line) { return UpperCase(Trim(line)) == kExtendedAreaLine; }

// A line after the door's two: the extended area's, or a records setting; a
// records line that cannot be used is told to the sysop and changes nothing.
// Any other line is left alone, as it always was.
void TakeSettingLine(const std::string& line, int number) {
  if (TurnsOnTheExtendedArea(line)) {
    door.extended_area = true;
    return;
  }
  std::string problem;
  if (TakeRecordsLine(line, problem) && !problem.empty())
    Diagnose("door configuration line " + std::to_string(number) + ": " + problem + "; the line is left out");
}

// The door's two lines follow the framework's in the configuration file, and
// after them the sysop's optional settings, in any order: a file that ends
// after the log's path reads as it always did. A local call reads no
// configuration, so the door reads its lines itself when the first word names a
// file; otherwise its log lies in the current directory.
std::string ReadDoorLines() {
  constexpr int kFirstSettingLine = kFrameworkConfigLines + 3;
  if (ConfigFileOpen()) {
    ReadConfigLine();  // reserved
    std::string path = ReadConfigLine();
    for (int number = kFirstSettingLine; !ConfigFileAtEnd(); ++number) TakeSettingLine(ReadConfigLine(), number);
    CloseConfigFile();
    return path;
  }
  const std::string& first_word = door.command_word[1];
  if (door.word_count == 0 || IsOptionWord(first_word) || FileExists(first_word) != -1) return kLocalLogPath;
  TextReader cfg;
  cfg.Open(first_word);
  for (int i = 0; i < kFrameworkConfigLines; ++i) cfg.ReadLine();
  cfg.ReadLine();  // reserved
  std::string path = cfg.ReadLine();
  for (int number = kFirstSettingLine; !cfg.AtEnd(); ++number) TakeSettingLine(cfg.ReadLine(), number);
  cfg.Close();
  return path;
}

// The menu steps by their Step value, in the enum's order.
constexpr Step (*kSteps[])() = {&ShowBanner, &MainMenu, &LoadCatalogue,
                                &SelectFile, &ChooseProtocol, &SendFile};
static_assert(std::size(kSteps) == static_cast<size_t>(Step::kSendFile) + 1);

}  // namespace

void OpenDoorLog(const std::string& path) {
  g_log_path = path;
  g_log.Open(path);
}

void WriteDoorLog(std::string_view line) {
  if (!g_log_started) {
    g_log.WriteLine(line);
    return;
  }
  // A full disk is the sysop's to clear; the caller still gets the goodbye and
  // the time written back.
  if (int err = g_log.TryWriteLine(line); err != 0)
    Diagnose("cannot append to the door log " + g_log_path + ": " + std::strerror(err) +
             "; the line \"" + std::string(line) + "\" is skipped");
}

std::string NumberWithBlank(long long n) { return PrintNumber(n); }

std::string NumberedLine(int n, const std::string& text) {
  std::string line = "[";
  line += NumberWithBlank(n);
  line += "] ";
  line += text;
  return line;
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
  // name nothing on Linux. Every test on the tail itself uses its upper-cased form,
  // and the options are no command words.
  SplitCommandWords(CommandWordsTail());
  const std::string log_path = ReadDoorLines();

  InstallDoorTrap();
  DetectAnsi();
  if (caller.ansi_detected == -1) caller.ansi_mode = -1;

  OpenDoorLog(log_path);
  MoveWaitingRowsIn();
  WriteDoorLog("");
  WriteDoorLog("");

  point.Set(8);
  if (door.word_count == 1) WriteDoorLog(caller.alias);
  g_log_started = true;
  if (door.word_count > 1) AutoDownload(door.command_word[2], door.command_word[3]);
  RunMenus(Step::kShowBanner);
}

void RunMenus(Step first) {
  Step step = first;
  for (;;) step = kSteps[static_cast<int>(step)]();
}

void DrawBanner(int top) {
  for (int i = 0; i < 5; ++i) door.menu_line[i + 1] = kBannerLines[i];
  BOXIT(top, 19, top + 5, 59, 1, 0, 4, 15, 4, 32, -1, "", 0, 4);
  for (int i = 1; i <= 5; ++i)
    DisplayText(door.menu_line[i],
                {.fg = 15, .bg = 4, .row = top + i - 1, .col = 18, .new_line = 1, .centre = 1});
}

Step ShowBanner() {
  NumberedPoint point(8);
  ClearScreen(0);
  DrawBanner(3);
  return Step::kMainMenu;
}

Step MainMenu() {
  NumberedPoint point(8);
  for (int i = 1; i <= 5; ++i) door.menu_line[i] = kMainMenu[i - 1].text;
  for (int i = 1; i <= 5; ++i)
    DisplayText(door.menu_line[i],
                {.fg = kMainMenu[i - 1].fg, .row = kMainMenuRow + i - 1, .col = 2, .new_line = 1});
  const std::string answer = ReadLine({.timeout = 260,
                                       .echo_fg = 15,
                                       .echo_bg = 1,
                                       .auto_return = 1,
                                       .prompt = "> ",
                                       .prompt_fg = 12,
                                       .prompt_row = 19,
                                       .prompt_col = 2});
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
  ResetRecordsSettings();
  g_log.Close();
  g_log_started = false;
  ResetCatalogue();
}

}  // namespace tarnwick
