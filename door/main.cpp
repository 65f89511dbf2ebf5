// Tarnwick: a file-download door. The host runs it for one caller.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "door/door.h"
#include "door/records_report.h"
#include "platform/attach/console_viewer.h"
#include "platform/link/serial_kit.h"
#include "platform/system/diagnostics.h"
#include "platform/system/system.h"

namespace {

// The project version, which the build passes to both programs and the manual pages.
constexpr char kVersion[] = "tarnwick " TARNWICK_VERSION;

constexpr char kUsage[] =
    "usage: tarnwick CONFIG [LOCAL] [/FD] [/N | %IRQ%] [WORD ...]\n"
    "       tarnwick LOCAL\n"
    "       tarnwick --attach [NODE]\n"
    "       tarnwick --catalogue DIR [--protocols FILE] [--output FILE] [--follow-links]\n"
    "       tarnwick --report DATABASE [--since DATE] [--csv]\n"
    "\n"
    "A file-download door: the BBS host runs it for one caller.\n"
    "\n"
    "  CONFIG          the door configuration file: the drop file's path, the board's\n"
    "                  name, the sysop's first and last name, a reserved line, the door\n"
    "                  log's path\n"
    "  LOCAL           a local call for the sysop at the console: no drop file, no link\n"
    "  /FD             the caller link is the door's standard streams\n"
    "  /N, %IRQ%       an interrupt line; accepted and ignored on Linux\n"
    "  WORD ...        auto-download: protocol number and file path (2 files/x.zip),\n"
    "                  or a command run with the speed and port appended\n"
    "  --attach [NODE] show a headless node's console; Ctrl-] detaches\n"
    "  --catalogue DIR a catalogue of DIR's files, written whole to the --output\n"
    "                  FILE (else on standard output), the protocols copied from\n"
    "                  the --protocols FILE (by default the sample's four)\n"
    "  --report DATABASE  the download records: the most downloaded files, the\n"
    "                  callers, the failed transfers and the downloads by day;\n"
    "                  --since DATE (YYYY-MM-DD) from that day on, --csv for a\n"
    "                  spreadsheet\n"
    "  -h, --help      this text\n"
    "  --version       the door's version\n"
    "\n"
    "Drop files: PCBOARD.SYS, USERS.SYS, DOOR.SYS, DOOR32.SYS, CALLINFO.BBS,\n"
    "DORINFOx.DEF, SFDOORS.DAT, USERINFO.DAT, GTUSER.BBS, TRIBBS.SYS.\n"
    "KESTREL_COM<N> names the link of COM port N: a device path, fd:K, stdio or\n"
    "tcp:HOST:PORT, optionally followed by ,telnet and/or ,utf8 (a caller whose\n"
    "terminal speaks UTF-8). KESTREL_CONSOLE: none or a terminal path; a remote\n"
    "call has a console only where it names one (KESTREL_CONSOLE=/dev/tty keeps\n"
    "the terminal the door was started on, beside a modem line), else it is\n"
    "headless and --attach shows it.\n"
    "TARNWICK.DAT (the catalogue) and KESTRL.ERR (the error log) are in the\n"
    "current directory; failures are also told on standard error and in the\n"
    "system log, or in KESTRL.LOG there when the machine has no system log.\n"
    "Exit status: 0 after an orderly end, 1 after an error, 2 for an unknown option.\n";

// A word of its own that only asks about the program: answered, then the end.
bool AnsweredAtOnce(int argc, char** argv) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", kVersion);
    return true;
  }
  return false;
}

// A word that begins with "-" is no file the sysop meant: the door's own words
// are LOCAL, /FD and the like, and a mistyped --option is refused before
// anything is read or written, so no error log is left behind.
const char* UnknownOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1] != '\0') return argv[i];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: these are the descriptors the host handed over.
  kestrel::NoteInheritedDescriptors();
  if (AnsweredAtOnce(argc, argv)) return 0;
  // The sysop's viewer of a headless node is no call at all.
  if (argc >= 2 && std::string_view(argv[1]) == "--attach") return kestrel::share::RunViewer(argc - 2, argv + 2);
  // The sysop's catalogue maker, likewise run from the shell.
  if (argc >= 2 && std::string_view(argv[1]) == "--catalogue") return tarnwick::MakeCatalogue(argc - 2, argv + 2);
  // The sysop's report of the download records, likewise.
  if (argc >= 2 && std::string_view(argv[1]) == "--report") return tarnwick::RunReport(argc - 2, argv + 2);
  if (const char* word = UnknownOption(argc, argv)) {
    const std::string text = kestrel::OneLine(word);
    std::fprintf(stderr, "tarnwick: unknown option %s\n\n%s", text.c_str(), kUsage);
    return 2;
  }
  kestrel::SetProgramArguments(argc, argv);
  tarnwick::RunDoor();
}
