/*
 * Opens the system log on the first reported line, then sends each line there and, until standard
 * error is marked as the caller link, to that descriptor too.
 */
#include "platform/diagnostics.h"

#include <syslog.h>
#include <unistd.h>

namespace kestrel {
namespace {

int g_node = 0;
bool g_stderr_is_link = false;
bool g_log_open = false;

}  // namespace

void Diagnose(const std::string& line) {
  if (!g_log_open) {
    openlog("tarnwick", LOG_PID | LOG_NDELAY, LOG_USER);
    g_log_open = true;
  }
  if (g_node > 0)
    syslog(LOG_ERR, "node %d: %s", g_node, line.c_str());
  else
    syslog(LOG_ERR, "%s", line.c_str());
  if (!g_stderr_is_link) {
    std::string text = "tarnwick: " + line + "\n";
    // One write, so lines of several doors sharing a log never interleave.
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
  }
}

void SetDiagnosticsNode(int node) { g_node = node; }

void SetStderrIsCallerLink(bool is_link) { g_stderr_is_link = is_link; }

// The log stays marked open, so a later Diagnose reuses the connection instead of calling openlog
// again.
void ResetDiagnostics() {
  g_node = 0;
  g_stderr_is_link = false;
}

}  // namespace kestrel
