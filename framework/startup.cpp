#include "framework/startup.h"

#include <string_view>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "framework/console_sharing.h"
#include "framework/errorlog.h"
#include "framework/exit.h"
#include "framework/link.h"
#include "framework/watchdogs.h"
#include "platform/console/console.h"
#include "platform/link/link_value.h"
#include "platform/link/serial_kit.h"
#include "platform/system/clock.h"
#include "platform/system/diagnostics.h"
#include "platform/system/errors.h"
#include "platform/system/paths.h"
#include "platform/system/process.h"
#include "platform/system/system.h"
#include "platform/system/text_io.h"
#include "screen/display.h"
#include "screen/utilities.h"

namespace kestrel {
namespace {

TextReader g_config;

constexpr int kHighestComPort = 15;
constexpr char kKnownDropFiles[] =
    "PCBOARD.SYS, USERS.SYS, DOOR.SYS, DOOR32.SYS, CALLINFO.BBS, DORINFOx.DEF, SFDOORS.DAT, "
    "USERINFO.DAT, GTUSER.BBS, TRIBBS.SYS";

bool Holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The standard streams may carry the caller, so they must not become the console.
bool StreamsAreLink(const std::string& tail) {
  if (TailHasOption(tail, "/FD")) return true;
  for (int port = 1; port <= kHighestComPort; ++port) {
    std::string value = GetEnv("KESTREL_COM" + std::to_string(port));
    const std::string upper = UpperCase(value);
    if (upper == "STDIO" || upper.rfind("STDIO,", 0) == 0) return true;
  }
  return false;
}

// A remote call's console is only ever the one KESTREL_CONSOLE names, and never
// the caller's own terminal; a remote call left headless while a terminal that is
// not the link sits on the standard streams says how to put it right.
void KeepTheConsoleFromTheCaller() {
  if (console::DrawsOn(LinkInFd()) || console::DrawsOn(LinkOutFd())) {
    console::GiveUpTerminal();
    ReapplyLink();  // the console's terminal modes went back as it found them
    Diagnose("KESTREL_CONSOLE=" + GetEnv("KESTREL_CONSOLE") +
             " is the caller's own terminal: this call runs headless (tarnwick --attach shows it)");
    return;
  }
  if (console::Named() || console::HasTerminal()) return;
  const std::string stray = TerminalBesideTheLink();
  if (stray.empty()) return;
  DiagnoseAtTerminal("this remote call has no console: the standard streams are a terminal (" + stray +
                     ") that is not the caller link (" + LinkOrigin() +
                     "); set KESTREL_COM1=stdio if that terminal is the caller's (the host hands the caller "
                     "over the standard streams), KESTREL_CONSOLE=none if it is the host's own console, or "
                     "KESTREL_CONSOLE=/dev/tty to keep a sysop's terminal as the console; tarnwick --attach " +
                     std::to_string(caller.node_number) + " shows it");
}

void LocalMessage(std::string_view text) {
  console::Teletype(text);
  console::Teletype("\r\n");
}

[[noreturn]] void RequireNewerSystem() {
  console::Beep();
  console::ClearAll();
  console::Teletype("\r\n");
  LocalMessage("This program requires the use of DOS 3.x and above!!");
  console::Beep();
  WaitSeconds(3);
  ExitDoor("N");
}

[[noreturn]] void NoConfigurationFile() {
  Diagnose("no configuration file named: the first word of the command line must be its path "
           "(tarnwick --help shows the usage)");
  console::ClearAll();
  console::Beep();
  BigText("ERROR!", "#", 8, 20, PackAttr(31, 4));
  console::SetCursor(20, 20);
  console::Teletype("No Configuration file has been specified!");
  WaitSeconds(3);
  EndProcess(1);
}

[[noreturn]] void UnknownDropFile(const std::string& drop_path, const std::string& config_path) {
  Diagnose("the drop file " + drop_path + " named on " + config_path + " line 1" +
           " is of no kind the door reads (" + kKnownDropFiles + ")");
  console::Beep();
  console::Teletype("\r\n");
  LocalMessage("Configuration error!  You must specify the path to one of the following:");
  LocalMessage("USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,");
  LocalMessage("DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or TRIBBS.SYS");
  WaitSeconds(3);
  EndProcess(1);
}

// "12-22-2026" becomes "122226".
std::string SixDigitDate(const std::string& date) {
  return date.substr(0, 2) + date.substr(3, 2) + date.substr(8, 2);
}

void LocalSetUp() {
  caller.user_name = "SysOp";
  caller.first_name = "SysOp";
  caller.time_left_entry = 999;
  caller.times_on = 1;
  fw.board_name = "Local";
  caller.com_port = 1;
  caller.local_mode = 1;
  caller.node_number = 1;
  caller.local_display = -1;
  caller.logon_time = HourMinuteText();
  caller.logon_minute = MinuteOfDay(caller.logon_time);
  caller.last_call_date = SixDigitDate(DateText());
  caller.connect_speed = "LOCAL";
  caller.locked_speed = "LOCAL";
  caller.ansi_detected = -1;
  caller.ansi_mode = -1;
}

void ReplaceFirst(std::string& text, std::string_view token, const std::string& value) {
  size_t at = text.find(token);
  if (at != std::string::npos) text.replace(at, token.size(), value);
}

// The drop-file path in the case the configuration wrote it, its variables
// filled in as for the upper-cased path: of two names on disk that differ only
// in case, this is the one the door takes.
std::string AsConfigured(std::string path) {
  for (const char* name : {"PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID"}) {
    const std::string token = std::string("%") + name + "%";
    size_t at = UpperCase(path).find(token);
    if (at != std::string::npos) path.replace(at, token.size(), GetEnv(name));
  }
  return path;
}

// USERINFO.DAT carries no account of its own: the DOOR.SYS beside it does.
void ReadUserinfoWithDoorSys() {
  std::string path = caller.drop_file_path;
  caller.drop_file_path = path.substr(0, path.size() - 12) + "DOOR.SYS";
  ReadDoorSys();
  caller.drop_file_path = path;
  ReadUserinfoDat();
}

// GTUSER.BBS names no port or node: the configuration file may, on lines 5 and 6.
void ReadGtuserWithPort() {
  if (!g_config.AtEnd()) caller.com_port = ToInt16(g_config.ReadLine());
  if (!g_config.AtEnd()) caller.node_number = ToInt16(g_config.ReadLine());
  if (caller.com_port < 1) caller.com_port = 1;
  if (caller.node_number < 1) caller.node_number = 1;
  ReadGtuserBbs();
}

// The reader for a drop-file path, by the end of its name; the first match wins.
struct ReaderChoice {
  const char* name;
  size_t tail;    // how many characters at the end of the path are looked at
  bool anywhere;  // the name may stand anywhere in them, not only at the end
  void (*read)();
  int point;      // the numbered point of this branch
};
constexpr ReaderChoice kReaders[] = {
    {"PCBOARD.SYS", 11, false, &ReadPcboardSys, 11},
    {"USERS.SYS", 9, false, &ReadUsersSys, 12},
    {"DOOR.SYS", 8, false, &ReadDoorSys, 13},
    {"CALLINFO.BBS", 12, false, &ReadCallinfoBbs, 14},
    {"DORINFO", 12, true, &ReadDorinfoDef, 15},
    {"SFDOORS.DAT", 11, false, &ReadSfdoorsDat, 16},
    {"USERINFO.DAT", 12, false, &ReadUserinfoWithDoorSys, 17},
    {"GTUSER.BBS", 10, false, &ReadGtuserWithPort, 18},
    {"TRIBBS.SYS", 10, false, &ReadTribbsSys, 19},
    {"DOOR32.SYS", 10, false, &ReadDoor32Sys, 22},
};
constexpr int kUnknownReaderPoint = 20;
constexpr int kRestOfStartUpPoint = 21;

const ReaderChoice* ChooseReader(std::string_view path) {
  for (const ReaderChoice& r : kReaders) {
    std::string_view end = path.size() > r.tail ? path.substr(path.size() - r.tail) : path;
    if (r.anywhere ? Holds(end, r.name) : EndsWith(end, r.name)) return &r;
  }
  return nullptr;
}

void ReadConfiguration(const std::string& config_path, NumberedPoint& point) {
  InstallFrameworkTrap();
  point.Set(10);
  g_config.Open(config_path);
  std::string drop_path = g_config.ReadLine();
  fw.board_name = g_config.ReadLine();
  fw.cfg_sysop_first_name = g_config.ReadLine();
  fw.cfg_sysop_last_name = g_config.ReadLine();

  // The tests on the path use it upper-cased; the sysop reads it as written.
  const std::string as_written = AsConfigured(Trim(drop_path));
  PreferSpelling(as_written);
  drop_path = UpperCase(Trim(drop_path));
  ReplaceFirst(drop_path, "%PCBDRIVE%", GetEnv("PCBDRIVE"));
  ReplaceFirst(drop_path, "%PCBDIR%", GetEnv("PCBDIR"));
  ReplaceFirst(drop_path, "%PCBNODE%", GetEnv("PCBNODE"));
  ReplaceFirst(drop_path, "%WCNODEID%", GetEnv("WCNODEID"));
  caller.drop_file_path = drop_path;

  fw.board_name = Trim(fw.board_name);
  fw.cfg_sysop_first_name = Trim(fw.cfg_sysop_first_name);
  fw.cfg_sysop_last_name = Trim(fw.cfg_sysop_last_name);
  fw.cfg_sysop_name = fw.cfg_sysop_first_name + " " + fw.cfg_sysop_last_name;

  const ReaderChoice* reader = ChooseReader(caller.drop_file_path);
  if (reader == nullptr) {
    point.Set(kUnknownReaderPoint);
    UnknownDropFile(as_written, config_path);
  }
  point.Set(reader->point);
  reader->read();
}

}  // namespace

int IrqLineFromTail(const std::string& tail) {
  if (TailHasOption(tail, "%IRQ%") || TailHasOption(tail, "/%IRQ%")) return ToInt16(GetEnv("IRQ"));
  // The first "/" with a number; the two characters after it, as the PC read them.
  for (const std::string& word : TailWords(tail))
    if (word.size() > 1 && word[0] == '/' && word[1] >= '0' && word[1] <= '9' && IsOptionWord(word))
      return ToInt16(word.substr(1, 2));
  return 0;
}

void StartFramework() {
  const std::string& tail = CommandTail();
  // The terminal the door was started on is the sysop's only on a call known to
  // be local: a host may hand the caller over the standard streams, and the
  // caller must never get the sysop's keys. A console the sysop named is
  // theirs from the start; any other waits, kept as data, until the drop file
  // has said whether the call is local.
  const bool streams_are_link = StreamsAreLink(tail);
  if (console::Named() || TailHasOption(tail, "LOCAL")) console::Open(streams_are_link);
  // A host that hands its caller on the standard streams often hands standard
  // error too: no diagnostics line may reach the caller that way.
  if (streams_are_link) NoteStreamsCarryTheLink();
  InstallHangupSignals();

  InstallFrameworkTrap();
  NumberedPoint point(9907);
  int major = 0, minor = 0;
  OsVersion(major, minor);
  if (major == 0) major = 1;
  if (major < 3) RequireNewerSystem();

  caller.time_adjust = 0;
  ClockReading start = TheClock().Now();
  caller.door_start_minute = static_cast<int16_t>(start.hour * 60 + start.minute);
  fw.last_key_time = ClockSeconds();
  out.cursor_row = 1;
  out.cursor_col = 1;
  fw.command_tail = tail;

  fw.irq_line = static_cast<int16_t>(IrqLineFromTail(tail));
  if (TailHasOption(tail, "/FD")) fw.fossil_mode = 1;

  if (TailHasOption(tail, "LOCAL")) {
    LocalSetUp();
  } else {
    // The first word that is no option names the configuration file, in the
    // host's case: the upper-cased tail is for the option tests only.
    std::string config_path;
    for (const std::string& word : TailWords(RawCommandTail()))
      if (!IsOptionWord(word)) {
        config_path = word;
        break;
      }
    if (config_path.empty()) NoConfigurationFile();
    ReadConfiguration(config_path, point);
  }
  point.Set(kRestOfStartUpPoint);

  if (caller.first_name.empty()) {
    size_t space = caller.user_name.find(' ');
    if (space != std::string::npos) caller.first_name = caller.user_name.substr(0, space);
  }
  caller.local_mode = caller.connect_speed == "LOCAL" ? 1 : 0;
  console::Open(streams_are_link || caller.local_mode == 0);
  SetDiagnosticsNode(caller.node_number);
  ShowStatusLine();
  out.cursor_row = console::CursorRow();
  out.cursor_col = console::CursorCol();
  if (caller.local_mode == 0) {
    if (StderrWouldBeLink(caller.com_port, fw.fossil_mode == 1) || StderrMayBeTheCallers())
      SetStderrIsCallerLink(true);
    OpenLink();
    KeepTheConsoleFromTheCaller();
    ArmCarrierTrap(&OnCarrierLost);
    WatchTheCallersWaits();
  }
  ShareConsoleWhenHeadless();
}

bool ConfigFileOpen() { return g_config.IsOpen(); }

bool ConfigFileAtEnd() { return !g_config.IsOpen() || g_config.AtEnd(); }

std::string ReadConfigLine() {
  if (!g_config.IsOpen()) RaiseError(kBadFileNumber);
  return g_config.ReadLine();
}

void CloseConfigFile() {
  if (g_config.IsOpen()) g_config.Close();
}

}  // namespace kestrel
