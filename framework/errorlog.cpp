#include "framework/errorlog.h"

#include <unistd.h>

#include "dropfiles/caller_record.h"

#include "dropfiles/helpers.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/link/serial_kit.h"
#include "platform/system/clock.h"
#include "platform/system/diagnostics.h"
#include "platform/system/errors.h"
#include "platform/system/process.h"
#include "platform/system/system.h"
#include "platform/system/text_io.h"
#include "screen/utilities.h"

namespace kestrel {
namespace {

struct ErrorText {
  int number;
  const char* message;
};
constexpr ErrorText kErrorTexts[] = {
    {1, "NEXT without FOR"},        {2, "Syntax Error"},
    {3, "RETURN without GOSUB"},    {4, "Out of DATA"},
    {5, "Illegal Function Call"},   {6, "Overflow"},
    {7, "Out of Memory"},           {9, "Subscript out of range"},
    {10, "Duplicate Definition"},   {11, "Division by Zero"},
    {13, "Type Mismatch"},          {14, "Out of String Space"},
    {24, "Device Timeout"},         {26, "FOR without NEXT"},
    {29, "WHILE without WEND"},     {30, "WEND without WHILE"},
    {50, "FIELD overflow"},         {52, "Bad File Number"},
    {53, "File not found"},         {54, "Bad File Mode"},
    {55, "File already OPEN"},      {57, "Device I/O Error"},
    {58, "File Already Exists"},    {61, "Disk Full"},
    {62, "Input Past End"},         {63, "Bad record number"},
    {64, "Bad file name"},          {68, "Device unavailable"},
    {70, "Permission denied"},      {75, "Path/File access error"},
    {76, "Path not found"},
};

constexpr char kErrorLogPath[] = "KESTRL.ERR";
constexpr int kErrorScreenTicks = 2 * 18;  // two counted seconds of the PC clock

// The line not yet in KESTRL.ERR; empty once it is there.
std::string g_unwritten_line;

// Runs at the very end: a log line that never reached its file goes to the
// diagnostics, never raw to a standard error that may be the caller's link.
void ReportUnwrittenLine() {
  if (g_unwritten_line.empty()) return;
  Diagnose(std::string(kErrorLogPath) + " could not be written; its line: " + g_unwritten_line);
  g_unwritten_line.clear();
}

// A failure while the log is written is not trapped again: the program just ends.
void EndAfterLogFailure(int, int) { EndProcess(1); }

// The directory a path lies in, whole: a relative path is the current directory's.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (dir[0] != '/') {
    char here[4096];
    if (getcwd(here, sizeof here) != nullptr) dir = dir == "." ? here : std::string(here) + "/" + dir;
  }
  return dir;
}

// What a sysop changes when the door's user may not use a file: which user,
// and which file or directory.
std::string PermissionRemedy(const std::string& path) {
  const PasswordEntry user = PasswordEntryOf(geteuid());
  const std::string who = user.name.empty() ? "uid " + std::to_string(geteuid()) : user.name;
  if (access(path.c_str(), F_OK) == 0)
    return "; the door runs as user " + who + ": give " + who + " access to " + path;
  const std::string dir = DirectoryOf(path);
  return "; the door runs as user " + who + ", who cannot write in the directory " + dir + ": make " + dir +
         " writable for " + who + " or run the door as a user who can";
}

// The sysop's line: the cause as the failing step told it, the error itself, and
// what to change where the door's user was refused. The program's own location
// ("line N") means nothing to the sysop; KESTRL.ERR keeps it.
std::string DiagnosticLine(int number) {
  std::string error = "run-time error " + std::to_string(number) + " (" + ErrorMessage(number) + ")";
  const std::string& cause = ErrorCause();
  std::string text = cause.empty() ? error : cause + " (" + error + ")";
  if (number == kPermissionDenied && !ErrorPath().empty()) text += PermissionRemedy(ErrorPath());
  return text;
}

// The caller hears why the call ends before it does: one line, in the colours
// the caller's terminal was found to take.
void TellTheCaller() {
  if (caller.local_mode != 0 || !LinkIsOpen() || CarrierLost()) return;
  constexpr char kLine[] = "The file door is not available just now; the sysop has been told.";
  const bool ansi = caller.ansi_detected == -1;
  SendToCaller(std::string("\r\n") + (ansi ? "\x1b[0;1;33m" : "") + kLine + (ansi ? "\x1b[0m" : "") + "\r\n");
  FlushCallerOutput();
}

// " 53 " for 53, "-1 " for -1: the number form of a log line.
std::string LogNumber(int n) { return PrintNumber(n) + " "; }

// The error screen stays for two seconds, or until the sysop presses a key.
bool KeyPressed() { return !ReadLocalKey().empty(); }

void HoldErrorScreen() { PauseUntilTick(TickCount() + kErrorScreenTicks, kWakeOnKey, &KeyPressed); }

void FrameworkTrap(int number, int line) {
  console::ClearAll();
  LogError(number, line);
}

void DoorTrap(int number, int line) { LogError(number, line); }

}  // namespace

const char* ErrorMessage(int number) {
  for (const ErrorText& e : kErrorTexts)
    if (e.number == number) return e.message;
  return "Undefined error";
}

std::string ErrorLogLine(int number, int line, const std::string& date, const std::string& time) {
  return "Kestrel: ERROR # " + LogNumber(number) + " in Line" + LogNumber(line) + " ON " + date +
         " AT " + time;
}

void LogError(int number, int line) {
  Diagnose(DiagnosticLine(number));
  AtEndProcess(&ReportUnwrittenLine);
  InstallErrorTrap(&EndAfterLogFailure);
  // A hang-up from here on ends nothing twice: the drop file stays as the host wrote it.
  DisarmCarrierTrap();
  TellTheCaller();

  console::ClearAll();
  console::Beep();
  BigText("ERROR!", "#", 8, 20, 207);
  console::SetCursor(20, 20);
  console::SetColour(28, 0);
  console::Teletype(ErrorMessage(number));
  console::SetColour(15, 0);
  console::Teletype("  Aborting.......\r\n");
  HoldErrorScreen();

  g_unwritten_line = ErrorLogLine(number, line, DateText(), TimeText());
  TextAppender log;
  log.Open(kErrorLogPath);
  log.WriteLine(g_unwritten_line);
  log.Close();
  g_unwritten_line.clear();
  EndProcess(1);
}

void InstallFrameworkTrap() { InstallErrorTrap(&FrameworkTrap); }

void InstallDoorTrap() { InstallErrorTrap(&DoorTrap); }

}  // namespace kestrel
