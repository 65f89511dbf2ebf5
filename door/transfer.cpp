// The protocol choice, the launch of the sysop's driver, and auto-download mode.
#include <algorithm>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/download_records.h"
#include "door/file_area_screens.h"
#include "door/file_list.h"
#include "dropfiles/caller_record.h"
#include "dropfiles/helpers.h"
#include "framework/input.h"
#include "framework/watchdogs.h"
#include "platform/attach/programs.h"
#include "platform/link/serial_kit.h"
#include "platform/system/clock.h"
#include "platform/system/errors.h"
#include "screen/display.h"
#include "screen/utilities.h"

namespace tarnwick {

using namespace kestrel;

namespace {

// The caller's end of a transfer may still send its closing handshake after the
// driver has ended ("**", ZFIN and a CR, more than once): those bytes are no
// answer, and taken as one they would end the call at the next prompts. They are
// dropped until the link has been quiet for half a second (three seconds at most).
void DropClosingHandshake() {
  if (caller.local_mode != 0 || !LinkIsOpen()) return;
  Clock& clock = TheClock();
  const int64_t start = clock.MonotonicMs();
  int64_t quiet_since = start;
  for (;;) {
    const int64_t now = clock.MonotonicMs();
    if (now - quiet_since >= 500 || now - start >= 3000 || CarrierLost()) break;
    if (CallerByteWaiting()) {
      PurgeCallerInput();
      quiet_since = now;
    } else {
      // One wait to the end of the quiet half second; the caller's next bytes end it.
      PauseUntilMs(std::min(quiet_since + 500, start + 3000), kWakeOnHangup | kWakeOnInput,
                   [] { return CarrierLost() || CallerByteWaiting(); });
    }
  }
}

// Runs the sysop's driver with the file path (when given), the connect speed and
// the port digits as separate arguments, so no drop-file or catalogue text is
// ever read as shell text. An empty command runs nothing: the shell would
// otherwise run the file's path itself. The run's end is recorded first thing
// (a row for each of `sent`), before the time limit or a hang-up can end the call.
void RunDriver(const std::string& command, std::vector<std::string> args, std::vector<TransferTarget> sent) {
  if (Trim(command).empty()) return;
  args.push_back(caller.connect_speed);
  args.push_back(std::to_string(caller.com_port));
  bool ran_out = false;
  const TransferStart start = StartOfTransfer(std::move(sent));
  const int status = RunCommandLine(command, args, DriverTimeLimitSeconds() * 1000, &ran_out);
  RecordTransferEnd(start, status);
  if (ran_out) {
    ShowStatusLine();  // the minutes left as of now, for the write-back
    EndOnTimeExpired();
  }
  DropClosingHandshake();
  // The driver wrote on the caller's screen behind the door's back: what the
  // caller sees is made the door's screen again before the next prompt.
  RepaintCallerScreen();
}

// Catalogue entry n as protocol p sends it, for its row in the records.
TransferTarget EntrySent(int n, int p) {
  return {FileSlot(door.file_name, n), FileSlot(door.file_path, n), door.protocol_name[p]};
}

// Between two files of a batch: a caller who hung up, or whose time is up,
// gets no further file.
void EndIfTheCallIsOver() {
  if (CarrierLost()) OnCarrierLost();
  ShowStatusLine();  // the minutes left as of now
  if (caller.minutes_left < 2) EndOnTimeExpired();
}

// The notice's five lines at the counters, then "Enter to continue..." one row
// under them: on a cleared screen where they would pass the last row.
void ShowNotice(const std::string& ready) {
  RoomBelow(7, 0);  // "Ready to send" on row 2 of a cleared screen
  ++door.row;
  door.menu_line[1] = "";
  door.menu_line[2] = ready;
  door.menu_line[3] = "";
  door.menu_line[4] = "Hit ^X several times to abort!";
  door.menu_line[5] = "";
  for (int i = 1; i <= 5; ++i) {
    DisplayText(door.menu_line[i], {.fg = 11, .row = door.row, .col = door.col, .new_line = 1});
    ++door.row;
  }
}

// Protocol p's command for one file: one that takes several files is run
// without the word that marks it, as for a batch of one.
std::string OneFileCommand(int p) {
  const std::string several = door.extended_area ? BatchCommand(door.protocol_command[p]) : "";
  return several.empty() ? door.protocol_command[p] : several;
}

// Entry n through protocol p in a run of its own, under the notice `ready`.
void SendOne(int n, int p, const std::string& ready) {
  ShowNotice(ready);
  const std::string command = OneFileCommand(p);
  FileToBeSent(n, command);
  RunDriver(command, {FileSlot(door.file_path, n)}, {EntrySent(n, p)});
}

// The extended area's tagged files through protocol p: in one run where the
// protocol takes several files, else one run a file, in the order tagged.
void SendBatch() {
  // Only entries of the catalogue now loaded; a reload that changed it dropped the tags.
  std::vector<int> files;
  for (int n : door.batch)
    if (n >= 1 && n <= door.file_count) files.push_back(n);
  door.batch.clear();
  door.tagged.clear();
  const int p = door.chosen_protocol;
  const std::string several = BatchCommand(door.protocol_command[p]);
  const std::string count = std::to_string(files.size());
  if (!several.empty()) {
    ShowNotice("Ready to send " + count + " files using " + door.protocol_name[p]);
    std::vector<std::string> paths;
    std::vector<TransferTarget> sent;
    for (int n : files) {
      FileToBeSent(n, several);
      paths.push_back(FileSlot(door.file_path, n));
      sent.push_back(EntrySent(n, p));
    }
    RunDriver(several, paths, sent);
    return;
  }
  for (size_t k = 0; k < files.size(); ++k) {
    if (k > 0) EndIfTheCallIsOver();
    const int n = files[k];
    // Each file's notice on a cleared screen, so a long batch never runs past the last row.
    ClearScreen(0);
    door.row = 0;
    door.col = 1;
    SendOne(n, p,
            "Ready to send " + FileSlot(door.file_name, n) + " using " + door.protocol_name[p] + ", file " +
                std::to_string(k + 1) + " of " + count);
  }
}

}  // namespace

void FileToBeSent(int n, const std::string& command) {
  WriteDoorLog(DriverCommandLine(command, FileSlot(door.file_path, n)));
}

std::string DriverCommandLine(const std::string& command, const std::string& path) {
  return command + " " + path + " " + caller.connect_speed + " " + NumberWithBlank(caller.com_port);
}

Step ChooseProtocol() {
  NumberedPoint point(5);
  if (door.protocol_count > kMenuLines) RaiseError(kSubscriptOutOfRange);
  for (int i = 1; i <= door.protocol_count; ++i)
    door.menu_line[i] = NumberedLine(i, door.protocol_name[i]);
  // The menu's lines and its prompt under them, on the rows to come.
  RoomBelow(3 + door.protocol_count, 0);  // the first protocol on row 2, where a list's first entry goes
  door.row += 2;
  for (int i = 1; i <= door.protocol_count; ++i) {
    DisplayText(door.menu_line[i], {.fg = 15, .row = door.row, .col = door.col + 1, .new_line = 1});
    ++door.row;
  }
  ++door.row;
  const std::string answer = ReadLine({.timeout = 260,
                                       .echo_bg = 1,
                                       .auto_return = 1,
                                       .prompt = "Number of protocol to use or [Q]uit to main menu: ",
                                       .prompt_fg = 12,
                                       .prompt_row = door.row});
  if (UpperCase(answer) == "Q") return Step::kShowBanner;
  door.chosen_protocol = SlotFromAnswer(answer);
  return Step::kSendFile;
}

Step SendFile() {
  NumberedPoint point(5);
  const int n = door.chosen_file;
  const int p = door.chosen_protocol;
  if (!door.batch.empty()) {
    SendBatch();
  } else {
    SendOne(n, p, "Ready to send " + FileSlot(door.file_name, n) + " using " + door.protocol_name[p]);
  }
  ReadLine({.timeout = 260,
            .echo_bg = 1,
            .auto_return = 1,
            .prompt = "Enter to continue...",
            .prompt_fg = 13,
            .prompt_row = door.row + 1,
            .prompt_col = door.col});
  return Step::kShowBanner;
}

void AutoDownload(const std::string& word2, const std::string& word3) {
  NumberedPoint point(5);
  const bool command_form = word2.size() > 1;
  const std::string& argument = command_form ? word2 : word3;
  const int p = !command_form && word2[0] >= '0' && word2[0] <= '9' ? word2[0] - '0' : 0;
  WriteDoorLog("Entered AutoDownload Mode.  Sent: " + argument);

  point.Set(3);
  door.auto_download = true;
  LoadCatalogue();
  ClearScreen(0);
  door.menu_line[1] = "";
  door.menu_line[2] = "AutoDownload Engaged - Please start your download now.";
  door.menu_line[3] = "Hit ^X many times to abort!";
  door.menu_line[4] = "";
  for (int i = 1; i <= 4; ++i)
    DisplayText(door.menu_line[i], {.fg = 11, .row = i + 1, .col = 1, .new_line = 1});
  // The host named the file (or the whole command): the row names it as given.
  if (command_form)
    RunDriver(argument, {}, {{argument, "", argument}});
  else
    RunDriver(OneFileCommand(p), {argument},
              {{argument.substr(argument.find_last_of("/\\") + 1), argument, door.protocol_name[p]}});
  DrawBanner(8);
  WaitSeconds(2);
  EndProgram();
}

}  // namespace tarnwick
