/*
 * Turns time, the caller's link and the local keys into plain data that a test sets beforehand and
 * inspects afterwards. SetUp clears the module state, enters a new directory and registers the
 * three fakes; TearDown clears again while they are still registered and only then takes the clock
 * and keys out. The fake waits do not block: they run a hook or move the clock. Sent bytes collect
 * in a buffer whose readers first flush pending output.
 */
#include "support/fakes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "dropfiles/caller_record.h"
#include "dropfiles/dropfiles.h"
#include "framework/input.h"
#include "platform/console/console.h"
#include "platform/link/link_drivers.h"
#include "platform/link/link_value.h"
#include "platform/system/diagnostics.h"
#include "platform/system/errors.h"
#include "platform/system/file_calls.h"
#include "platform/system/paths.h"
#include "platform/system/process.h"
#include "screen/display.h"

namespace kestrel {

// The tests' end of the process: clean up as the real one does, then throw.
void EndProcess(int code) {
  // The cleanups run before the throw unwinds the stack, so locals of the code that is ending
  // still exist here.
  RunEndProcessCleanups();
  throw testing::ProgramEnded{code};
}

}  // namespace kestrel

namespace kestrel::testing {

void FakeClock::SetTime(int hour, int minute, int second, int millisecond) {
  // Only the time of day moves; the monotonic count stays put. 13:05:07.250 becomes ((13 * 60 + 5)
  // * 60 + 7) * 1000 + 250 = 47107250.
  ms_of_day_ = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
}

void FakeClock::SetDate(int year, int month, int day) {
  year_ = year;
  month_ = month;
  day_ = day;
}

void FakeClock::Advance(int64_t ms) {
  mono_ms_ += ms;
  ms_of_day_ += ms;
  // At 23:59:59.500 (86399500) a step of 1000 gives 86400500, which wraps to 500 on the next day.
  while (ms_of_day_ >= 86400000LL) {
    ms_of_day_ -= 86400000LL;
    ++day_;  // good enough for a test that crosses one midnight
  }
}

ClockReading FakeClock::Now() {
  ClockReading r;
  r.year = year_;
  r.month = month_;
  r.day = day_;
  int64_t s = ms_of_day_ / 1000;
  r.hour = static_cast<int>(s / 3600);
  r.minute = static_cast<int>(s / 60 % 60);
  r.second = static_cast<int>(s % 60);
  r.millisecond = static_cast<int>(ms_of_day_ % 1000);
  return r;
}

void FakeClock::Sleep(int ms) {
  RunBeforeWait();
  if (on_sleep) on_sleep(ms);
  Advance(ms);
}

void FakeClock::PauseWait(int max_ms, unsigned wake) {
  RunBeforeWait();
  ++pause_waits;
  if (on_pause) {
    on_pause(max_ms, wake);
    return;
  }
  // Without on_pause the wake mask has no effect: the pause runs its full length, as if nothing
  // woke it.
  if (on_sleep) on_sleep(max_ms);
  Advance(max_ms);
}

void FakeClock::IdleWait(int max_ms) {
  RunBeforeWait();
  ++idle_waits;
  if (on_idle)
    on_idle(max_ms);
  else
    Advance(max_ms);
}

const std::string& SentBytes::str() const {
  // The flush can come back through the link's Send into append(), which therefore writes bytes_
  // directly; going through str() there would recurse.
  FlushCallerOutput();
  return bytes_;
}

std::string& SentBytes::str() {
  FlushCallerOutput();
  return bytes_;
}

bool ScriptedLink::Open() {
  ++opens;
  is_open = open_ok;
  return open_ok;
}

void ScriptedLink::Close() {
  ++closes;
  is_open = false;
}

bool ScriptedLink::Reapply() {
  ++reapplies;
  // The hook runs before the flags are read, so it can drop the carrier and make this same call
  // fail.
  if (on_reapply) on_reapply();
  return reapply_ok && carrier;
}

bool ScriptedLink::Send(std::string_view bytes) {
  // A lost carrier wins over a stopped reader: such a send fails without being counted as stalled.
  if (!carrier) return false;
  if (reader_stopped) {
    ++stalled_sends;
    EXPECT_GE(SendDeadlineMs(), 0) << "a send to a caller who stopped reading waits without a deadline";
    NoteSendTimedOut();
    return false;
  }
  sent.append(bytes);
  writes.emplace_back(bytes);
  return true;
}

int ScriptedLink::Receive(uint8_t* buf, int max) {
  int n = 0;
  while (n < max && !incoming.empty()) {
    buf[n++] = incoming.front();
    incoming.pop_front();
  }
  // Bytes queued before the carrier dropped are still delivered. With 3 queued, max 2 and no
  // carrier, the calls return 2, 1, then -1.
  if (n == 0 && !carrier) return -1;
  return n;
}

std::string ScriptedKeys::Read() {
  if (keys.empty()) return "";
  std::string k = keys.front();
  keys.pop_front();
  return k;
}

void ResetEverything() {
  CloseAllFiles();
  PreferSpelling("");
  // The cleanups come ahead of the resets below, so they still see errors, caller record and link
  // as the test left them.
  RunEndProcessCleanups();
  ResetErrors();
  ResetCallerRecord();
  ResetOutputState();
  ResetInputState();
  ResetSerialKit();
  ResetLinkValues();
  ResetDiagnostics();
  ResetPcboardBuffers();
  console::Reset();
}

void KestrelTest::SetUp() {
  ResetEverything();
  // Saved before the ASSERT, which leaves SetUp early on failure; TearDown runs even then and
  // needs a directory to return to.
  old_cwd_ = std::filesystem::current_path().string();
  char tmpl[] = "/tmp/kestrel-test-XXXXXX";
  char* made = mkdtemp(tmpl);
  ASSERT_NE(made, nullptr);
  dir = made;
  std::filesystem::current_path(dir);
  UseClock(&clock);
  UseKeySource(&keys);
  auto scripted = std::make_unique<ScriptedLink>();
  // Taken before the move, which empties scripted.
  link = scripted.get();
  UseLinkDriver(std::move(scripted));
}

void KestrelTest::TearDown() {
  ResetEverything();
  UseClock(nullptr);
  UseKeySource(nullptr);
  // Step out of the directory before it is removed; the error_code keeps a failed removal from
  // throwing.
  std::filesystem::current_path(old_cwd_);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void KestrelTest::WriteFile(const std::string& name, const std::string& bytes) {
  // A relative name may contain directories, which are made as needed; an absolute one would
  // replace dir altogether.
  std::filesystem::path p = std::filesystem::path(dir) / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

std::string KestrelTest::ReadFile(const std::string& name) {
  std::ifstream f(std::filesystem::path(dir) / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace kestrel::testing
