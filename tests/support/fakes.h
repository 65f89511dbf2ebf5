#pragma once
// The fakes at the platform seam: a clock moved by hand, a scripted caller link
// (two byte queues and a carrier flag), scripted local keys, and an EndProcess
// that throws ProgramEnded. KestrelTest resets every module and runs each test
// in a fresh temporary directory with these installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string_view>
#include <string>
#include <vector>

#include "platform/console/keyboard.h"
#include "platform/link/serial_kit.h"
#include "platform/system/clock.h"

namespace kestrel::testing {

struct ProgramEnded {
  int code;
};

class FakeClock : public Clock {
 public:
  void SetTime(int hour, int minute, int second, int millisecond = 0);
  void SetDate(int year, int month, int day);
  void Advance(int64_t ms);
  ClockReading Now() override;
  int64_t MonotonicMs() override { return mono_ms_; }
  void Sleep(int ms) override;
  // Without a hook the idle wait just lets the time pass. Both run the
  // before-wait duties first, as the real clock does.
  void IdleWait(int max_ms) override;
  // Without on_pause the time passes to the wait's end, after on_sleep.
  void PauseWait(int max_ms, unsigned wake) override;

  std::function<void(int max_ms)> on_idle;  // runs in place of the wait when set
  std::function<void(int ms)> on_sleep;     // runs at the start of each pause step when set
  // Runs in place of a pause's wait when set; it moves the clock itself.
  std::function<void(int max_ms, unsigned wake)> on_pause;
  int idle_waits = 0;
  int pause_waits = 0;

 private:
  int64_t ms_of_day_ = 12 * 3600 * 1000;
  int64_t mono_ms_ = 1000000;
  int year_ = 2026, month_ = 12, day_ = 22;
};

// The bytes a scripted link was sent. The serial kit gathers output until the
// door waits, so every look at them first writes what is gathered: a test sees
// what the caller would see if the door waited now.
class SentBytes {
 public:
  const std::string& str() const;
  std::string& str();
  operator const std::string&() const { return str(); }
  explicit operator std::string_view() const { return str(); }
  void append(std::string_view bytes) { bytes_.append(bytes); }
  void clear() { str().clear(); }
  size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  size_t find(std::string_view what, size_t pos = 0) const { return str().find(what, pos); }
  size_t find(char what, size_t pos = 0) const { return str().find(what, pos); }
  size_t rfind(std::string_view what, size_t pos = std::string::npos) const {
    return str().rfind(what, pos);
  }
  std::string substr(size_t pos = 0, size_t n = std::string::npos) const {
    return str().substr(pos, n);
  }
  char operator[](size_t i) const { return str()[i]; }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  friend bool operator==(const SentBytes& a, std::string_view b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& os, const SentBytes& s) { return os << s.str(); }

 private:
  std::string bytes_;
};

class ScriptedLink : public LinkDriver {
 public:
  bool Open() override;
  void Close() override;
  bool Send(std::string_view bytes) override;
  int Receive(uint8_t* buf, int max) override;
  bool Carrier() override { return carrier; }
  int WaitFd() override { return -1; }
  uint16_t FossilStatus() override { return fossil_status; }
  bool Reapply() override;

  void Type(std::string_view bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

  SentBytes sent;                   // every byte the door sent
  std::vector<std::string> writes;  // each write to the link as one piece
  std::deque<uint8_t> incoming;
  bool carrier = true;
  // A caller who stopped reading: a send waits until its deadline (at once on
  // this clock) and gives up there; without a deadline it would wait for ever.
  bool reader_stopped = false;
  int stalled_sends = 0;
  bool open_ok = true;
  bool reapply_ok = true;
  bool is_open = false;
  int opens = 0, closes = 0, reapplies = 0;
  std::function<void()> on_reapply;  // runs inside the re-apply when set
  uint16_t fossil_status = 0x1954;
};

class ScriptedKeys : public KeySource {
 public:
  std::string Read() override;
  void Press(std::string key) { keys.push_back(std::move(key)); }
  std::deque<std::string> keys;
};

// Puts every module back to its start (each test starts from a fresh program).
void ResetEverything();

class KestrelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file in the test's directory (bytes exactly as given).
  void WriteFile(const std::string& name, const std::string& bytes);
  std::string ReadFile(const std::string& name);

  FakeClock clock;
  ScriptedKeys keys;
  ScriptedLink* link = nullptr;     // owned by the serial kit
  std::string dir;                  // the test's own directory, also the cwd

 private:
  std::string old_cwd_;
};

}  // namespace kestrel::testing
