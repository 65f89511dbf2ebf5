#pragma once
// The door's own flow: start-up, banner and main menu, the file catalogue, the
// file list and selection, the protocol choice and the transfer launch, and
// auto-download mode.
//
// State owned here (`door`): the ten menu lines, the command words, the catalogue
// tables (25 protocol slots; file tables that grow with the largest catalogue
// read, up to 9,999 entries; slot 0 never filled), the door's own row and column
// counters, the chosen file and protocol, the extended file area's switch and
// tagged files; and, in the unnamed namespaces of the
// sources, the door log and the catalogue file (kept open in auto-download mode).
// The steps that "never return" are run as a loop over the next step, so going
// round the menus costs no stack.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

constexpr int kMenuLines = 10;
constexpr int kCatalogueSlots = 25;  // protocol slots
constexpr int kMaxFiles = 9999;      // file entries: the list's number text has room for four digits
constexpr int kMaxCommandWords = 10;

struct DoorState {
  std::array<std::string, kMenuLines + 1> menu_line;
  std::array<std::string, kMaxCommandWords + 1> command_word;
  int word_count = 0;
  std::array<std::string, kCatalogueSlots + 1> protocol_name, protocol_command;
  // Slots 0 to the largest count read so far; a shorter reload leaves the higher ones.
  std::vector<std::string> file_name, file_desc_1, file_desc_2, file_path;
  int protocol_count = 0;
  int file_count = 0;
  int row = 1, col = 1;     // the door's own counters, apart from the writer's cursor
  int chosen_file = 0;      // n, from the number prompt
  int chosen_protocol = 0;  // p, from the protocol menu
  bool auto_download = false;
  bool extended_area = false;  // the configuration's line after the door log's turns it on
  std::vector<int> tagged;     // the extended area's tagged files, in the order tagged
  std::vector<int> batch;      // the files the next transfer sends; empty: the chosen file alone
};
extern DoorState door;

// The door's next step in the menu loop.
enum class Step { kShowBanner, kMainMenu, kLoadCatalogue, kSelectFile, kChooseProtocol, kSendFile };

// The whole program once main has handed over the arguments. Never returns.
[[noreturn]] void RunDoor();

// Splits `tail` into the command words: blank and code 19 separate, ten words at most.
void SplitCommandWords(std::string_view tail);

// The menu steps; each returns the step that follows.
Step ShowBanner();      // clears the screen and draws the banner box
Step MainMenu();        // the main menu and its answer; any answer but S ends the program
Step LoadCatalogue();   // reads TARNWICK.DAT and lists the files (only the protocols in auto-download)
Step SelectFile();      // number prompt, preview and confirmation
Step ChooseProtocol();  // the protocol menu
Step SendFile();        // the notice, the driver run and "Enter to continue..."
// Runs the menu loop from `first` until a step ends the program.
[[noreturn]] void RunMenus(Step first);

// One transfer straight from the command words, then the end of the program.
[[noreturn]] void AutoDownload(const std::string& word2, const std::string& word3);
// Logs the end, closes the door log and leaves through the exit sequence.
[[noreturn]] void EndProgram();

// The banner box with its five lines, its top edge on row `top`.
void DrawBanner(int top);
// The driver command line as it is logged: command, path, speed and port text.
std::string DriverCommandLine(const std::string& command, const std::string& path);
// Entry n is handed to a driver run by `command`: its line in the door log.
// Called once a file, a batch's files each, just before the run.
void FileToBeSent(int n, const std::string& command);
// The slot an answer names: its leading number rounded half to even, 0 without one;
// a number outside 0 to kMaxFiles names the empty slot 0.
int SlotFromAnswer(std::string_view answer);
// Slot `n` of a file table; a slot no catalogue has filled yet is empty.
const std::string& FileSlot(const std::vector<std::string>& table, int n);
// A number with its one leading blank (a minus sign for a negative one).
std::string NumberWithBlank(long long n);
// "[ 2] text": a numbered line of the file list or the protocol menu.
std::string NumberedLine(int n, const std::string& text);

// The door log: opened once for appending; every record is one line.
void OpenDoorLog(const std::string& path);
void WriteDoorLog(std::string_view line);

// The catalogue maker (`tarnwick --catalogue DIR [--protocols FILE]`, its words
// after "--catalogue"): writes a catalogue of DIR's files on standard output and
// tells on standard error each file it leaves out; the exit status.
int MakeCatalogue(int argc, char** argv);
// A description as a catalogue holds it: control characters and ANSI sequences
// dropped (tabs and line ends become blanks), then folded at word boundaries
// into two lines of at most 79 characters; a second line not needed is "-".
std::string CleanDescription(std::string_view text);
std::pair<std::string, std::string> FoldDescription(std::string_view text);

void ResetDoorState();  // tests

}  // namespace tarnwick
