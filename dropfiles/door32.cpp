// DOOR32.SYS: eleven lines, the drop file of hosts that hand the door their
// caller's connection as an inherited descriptor. Line 1 says what kind of link
// it is and line 2 its handle, which becomes the link of COM port 1 unless the
// sysop's KESTREL_COM1 says otherwise. The host reads nothing back: never written.
#include <string>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "dropfiles/helpers.h"
#include "dropfiles/line_table.h"
#include "platform/link/link_value.h"
#include "platform/system/errors.h"
#include "platform/system/paths.h"

namespace kestrel {
namespace {

constexpr int kLocation = 35;
constexpr int kLineCount = 11;
constexpr int kPort = 1;
constexpr int64_t kNoHandle = -1;

// Line 1's link kinds.
enum LinkType : int16_t { kLocalLink = 0, kSerialLink = 1, kTelnetLink = 2 };

// Line 1 and 2 are taken together once all lines are in.
int16_t g_link_type = 0;
std::string g_handle;

void ReadLinkType(const std::string& line) { g_link_type = ToInt16(line); }
void ReadHandle(const std::string& line) { g_handle = line; }

// "Jane Q Doe": the first name before the first blank, the last name after it.
void ReadRealName(const std::string& line) {
  caller.user_name = line;
  size_t blank = line.find(' ');
  caller.first_name = blank == std::string::npos ? "" : line.substr(0, blank);
  caller.last_name = blank == std::string::npos ? "" : Trim(line.substr(blank + 1));
}

// 0 plain text, 1 ANSI, 2 Avatar, 3 RIP, 4 and up newer ones: all but plain colour.
void ReadEmulation(const std::string& line) { caller.ansi_mode = ToInt16(line) >= 1 ? -1 : 0; }

using R = CallerRecord;

constexpr DropLine kLines[kLineCount] = {
    {1, &ReadLinkType, nullptr},
    {2, &ReadHandle, nullptr},
    {3, &ReadField<&R::connect_speed>, nullptr},
    {4, &ReadField<&R::host_software>, nullptr},
    {5, &ReadField<&R::user_record>, nullptr},
    {6, &ReadRealName, nullptr},
    {7, &ReadField<&R::alias>, nullptr},
    {8, &ReadField<&R::security_level>, nullptr},
    {9, &ReadField<&R::time_left_entry>, nullptr},
    {10, &ReadEmulation, nullptr},
    {11, &ReadField<&R::node_number>, nullptr},
};
static_assert(LinesInOrder(kLines));

// The handle is the link only when it is a number; a host that wrote none
// leaves the port to KESTREL_COM1 or its default device. -1 says the host hands
// no descriptor: its caller is on the door's standard streams, and the host
// speaks telnet itself.
void NameTheLink() {
  double number = 0;
  if (!LeadingNumber(g_handle, number)) return;
  if (ToInt64(g_handle) == kNoHandle) {
    SetDropFileStandardStreams(kPort, ResolvePath(caller.drop_file_path) + " line 2");
    return;
  }
  const std::string handle = NumberText(ToInt64(g_handle));
  std::string value = "fd:" + handle;
  if (g_link_type == kTelnetLink) value += ",telnet";
  SetDropFileLink(kPort, value, ResolvePath(caller.drop_file_path) + " line 2");
}

}  // namespace

void ReadDoor32Sys() {
  caller.drop_file_kind = kDoor32Sys;
  NumberedPoint point(kLocation);
  CheckDropFile(caller.drop_file_path, kLocation);
  g_link_type = 0;
  g_handle.clear();
  ApplyDropLines(kLines, ReadDropLines(caller.drop_file_path, kLineCount, true));

  caller.com_port = kPort;
  caller.local_display = -1;
  caller.times_on = 1;
  LogonTimeIsNow();
  if (g_link_type == kLocalLink) {
    caller.connect_speed = "LOCAL";
    return;
  }
  NameTheLink();
}

}  // namespace kestrel
