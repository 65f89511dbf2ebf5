// The framework's link operations and the clock and key primitives: OpenLink and
// its failure paths, the ANSI probe against a terminal that answers late or never,
// KeyCode, ClockSeconds and ElapsedSeconds across midnight.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/caller_record.h"
#include "framework/errorlog.h"
#include "framework/link.h"
#include "platform/console/console.h"
#include "platform/link/serial_kit.h"
#include "support/fakes.h"
#include "support/framework_test.h"

namespace kestrel {
namespace {

using testing::KestrelTest;
using testing::ProgramEnded;
using testing::EndCode;
using testing::RowText;

// The first byte is the low half and the second the high half, so NUL D is 0 + 256 * 68 = 0x4400.
// Bytes count as unsigned: 0xFF gives 255, not -1. Later bytes are ignored.
TEST(KeyCodeTest, FirstByteAndSecondByteTimes256) {
  struct Case {
    const char* name;
    std::string key;
    uint16_t code;
  } cases[] = {
      {"empty", "", 0},
      {"a", "a", 97},
      {"carriage return", "\r", 13},
      {"escape", "\x1b", 27},
      {"F10 (NUL D)", std::string("\0D", 2), 0x4400},
      {"up arrow", std::string("\0H", 2), 0x4800},
      {"high byte", "\xff", 255},
      {"only two bytes count", "ab?", 'a' + 256 * 'b'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeyCode(c.key), c.code);
  }
}

class ClockTest : public KestrelTest {};

TEST_F(ClockTest, ClockSecondsAndSpansAcrossMidnight) {
  clock.SetTime(12, 34, 56);
  // Seconds since midnight, here 43200 + 2040 + 56 = 45296.
  EXPECT_EQ(ClockSeconds(), 12 * 3600 + 34 * 60 + 56);
  EXPECT_EQ(ElapsedSeconds(12 * 3600), 34 * 60 + 56);

  clock.SetTime(0, 0, 5);
  EXPECT_EQ(ClockSeconds(), 5);
  // A start later than the present time means midnight has passed, so a day is added: 5 + 86400 -
  // 86390 = 15. Equal times give 0 and not a full day, which makes 86399 the longest span that can
  // be told.
  EXPECT_EQ(ElapsedSeconds(86390), 15);
  EXPECT_EQ(ElapsedSeconds(5), 0);

  struct Case {
    int32_t from, now, span;
  } cases[] = {{0, 0, 0}, {100, 160, 60}, {86399, 0, 1}, {86300, 100, 200}, {1, 0, 86399}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.now));
    EXPECT_EQ(SecondsBetween(c.from, c.now), c.span);
  }
}

// Prepares a remote caller on port 1 over the scripted link; each test then changes only the
// condition it is about.
class OpenLinkTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    caller.com_port = 1;
    caller.local_display = -1;
    fw.door_name = "Tarnwick";
    fw.board_name = "Test BBS";
    caller.drop_file_kind = kGtuserBbs;  // nothing is written back
  }
};

TEST_F(OpenLinkTest, OpensThePort) {
  OpenLink();
  EXPECT_EQ(link->opens, 1);
  EXPECT_TRUE(LinkIsOpen());
}

TEST_F(OpenLinkTest, ALinkThatCannotOpenIsError68AndLeavesTheDropFile) {
  const std::string door_sys = "COM1:\r\n2400\r\n8\r\n";
  WriteFile("DOOR.SYS", door_sys);
  // Overrides the fixture's kind with one whose file can be compared afterwards, so an unwanted
  // write on the failure path would show.
  caller.drop_file_kind = kDoorSys;
  caller.drop_file_path = "DOOR.SYS";
  link->open_ok = false;
  // Has to be in place before OpenLink raises error 68, because the log entry and the exit code
  // checked below come from its handling.
  InstallFrameworkTrap();
  EXPECT_EQ(EndCode([] { OpenLink(); }), 1);
  EXPECT_NE(ReadFile("KESTRL.ERR").find("Kestrel: ERROR #  68  in Line"), std::string::npos);
  EXPECT_EQ(ReadFile("DOOR.SYS"), door_sys);
  EXPECT_NE(RowText(20).find("Device unavailable"), std::string::npos);
}

TEST_F(OpenLinkTest, FossilWithoutDriverShowsNoticeWaitsAndEndsWithGoodbye) {
  fw.fossil_mode = 1;
  // Status 0 means that no driver answered; a present one reports 0x1954, as in
  // FossilWithDriverOpensNormally. This ending is an orderly one with code 0, unlike the error
  // above.
  link->fossil_status = 0;
  caller.ansi_detected = -1;
  caller.ansi_mode = -1;
  int64_t before = clock.MonotonicMs();
  EXPECT_EQ(EndCode([] { OpenLink(); }), 0);
  // Centred on row 10: 30 characters start at column 25.
  EXPECT_EQ(RowText(10).substr(24, 30), "Fossil driver not initialized!");
  EXPECT_EQ(console::Screen().At(10, 25).attr & 0x80, 0x80);  // blinking
  EXPECT_GE(clock.MonotonicMs() - before, 4900);
  bool goodbye = false;
  // The goodbye's row isn't part of the test, so any of these rows will do.
  for (int row = 1; row <= 23; ++row)
    goodbye = goodbye || RowText(row).find("Thank you for using Tarnwick") != std::string::npos;
  EXPECT_TRUE(goodbye);
}

TEST_F(OpenLinkTest, FossilWithDriverOpensNormally) {
  fw.fossil_mode = 1;
  OpenLink();
  EXPECT_EQ(fw.fossil_status, 0x1954);
  EXPECT_TRUE(LinkIsOpen());
}

// A caller's terminal that answers each cursor-position query after a delay (or
// never): the report arrives once the door's clock has passed that moment.
class AnsweringTerminal : public testing::FakeClock {
 public:
  explicit AnsweringTerminal(testing::ScriptedLink* link) : link_(link) {}
  int64_t delay_ms = -1;  // -1: never answers

  void Sleep(int ms) override {
    Deliver();
    testing::FakeClock::Sleep(ms);
    Deliver();
  }
  void IdleWait(int max_ms) override {
    testing::FakeClock::IdleWait(max_ms);
    Deliver();
  }
  // A wait that the caller's input ends stops when the next report arrives.
  void PauseWait(int max_ms, unsigned wake) override {
    Deliver();
    int64_t step = max_ms;
    if ((wake & kWakeOnInput) != 0 && !due_.empty())
      step = std::clamp<int64_t>(due_.front() - MonotonicMs(), 0, max_ms);
    testing::FakeClock::PauseWait(static_cast<int>(step), wake);
    Deliver();
  }
  std::string report = "\x1b[12;40R";
  void Restart() {  // for a cleared link->sent
    scheduled_ = 0;
    due_.clear();
  }

 private:
  void Deliver() {
    // Every new query since the last look schedules one report.
    size_t queries = 0;
    for (size_t at = link_->sent.find("\x1b[6n"); at != std::string::npos;
         at = link_->sent.find("\x1b[6n", at + 1))
      ++queries;
    while (delay_ms >= 0 && scheduled_ < queries) {
      due_.push_back(MonotonicMs() + delay_ms);
      ++scheduled_;
    }
    while (!due_.empty() && due_.front() <= MonotonicMs()) {
      link_->Type(report);
      due_.erase(due_.begin());
    }
  }

  // Borrowed from the fixture, not owned.
  testing::ScriptedLink* link_;
  size_t scheduled_ = 0;
  std::vector<int64_t> due_;
};

// Replaces the fixture's clock with the answering terminal, so the probe's own waiting is what
// makes the reports arrive. The terminal needs the link, so it is built after the base SetUp.
class DetectAnsiTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    terminal = std::make_unique<AnsweringTerminal>(link);
    UseClock(terminal.get());
    caller.com_port = 1;
    OpenLink();
  }
  std::unique_ptr<AnsweringTerminal> terminal;
};

// A local call has no remote terminal to ask, so ANSI is set to -1, the true value, without a
// query.
TEST_F(DetectAnsiTest, LocalCallSendsNothingAndSetsAnsi) {
  caller.local_mode = 1;
  DetectAnsi();
  EXPECT_EQ(caller.ansi_detected, -1);
  EXPECT_EQ(link->sent, "");
}

TEST_F(DetectAnsiTest, ReportAfterOneSecondIsFoundByTheFirstQuery) {
  terminal->delay_ms = 1000;
  link->Type("junk");  // left over from the host: purged before the query
  DetectAnsi();
  EXPECT_EQ(caller.ansi_detected, -1);
  // A single query shows that the probe stops at the first report and doesn't send its second one.
  EXPECT_EQ(link->sent, "\x1b[6n");
  EXPECT_FALSE(CallerByteWaiting());  // the rest of the report is gone
}

TEST_F(DetectAnsiTest, ReportAfterTwoAndAHalfSecondsIsFoundByTheSecondQuery) {
  // Longer than the first wait of about 2 seconds, so a second query goes out. The report that
  // then arrives answers the first query; the second one's would be due near 4.5 seconds, after
  // the probe has ended.
  terminal->delay_ms = 2500;
  DetectAnsi();
  EXPECT_EQ(caller.ansi_detected, -1);
  EXPECT_EQ(link->sent, "\x1b[6n\x1b[6n");
  EXPECT_FALSE(CallerByteWaiting());
}

// The probe's wait ends once a whole report is in; anything less waits out
// the two seconds and is then judged by its "[".
TEST_F(DetectAnsiTest, AWholeReportEndsTheWaitAtOnce) {
  struct Case {
    const char* name;
    const char* report;
    int64_t delay_ms;
    int64_t min_ms, max_ms;  // the probe's whole time
  } cases[] = {
      {"answered within a millisecond", "\x1b[12;40R", 1, 1, 5},
      {"answered after 300 ms", "\x1b[25;80R", 300, 300, 305},
      {"a report with noise before it", "x\x1b[x\x1b[3;7R", 10, 10, 15},
      {"only part of a report", "\x1b[12;4", 1, 1900, 2000},
      {"a report without its R", "\x1b[12;40", 1, 1900, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link->sent.clear();
    terminal->Restart();
    caller.ansi_detected = 0;
    terminal->report = c.report;
    terminal->delay_ms = c.delay_ms;
    const int64_t before = terminal->MonotonicMs();
    const int waits_before = terminal->pause_waits;
    DetectAnsi();
    const int64_t took = terminal->MonotonicMs() - before;
    EXPECT_EQ(caller.ansi_detected, -1);
    EXPECT_EQ(link->sent, "\x1b[6n") << "one query";
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    EXPECT_LE(terminal->pause_waits - waits_before, 2) << "a wait to the report, not steps";
    EXPECT_FALSE(CallerByteWaiting());
    terminal->delay_ms = -1;
    PurgeCallerInput();
  }
}

TEST_F(DetectAnsiTest, NoReportLeavesTheReadersValue) {
  // Both values have to survive: silence doesn't clear a setting that the drop file reader made.
  for (int16_t from_reader : {0, -1}) {
    SCOPED_TRACE(from_reader);
    link->sent.clear();
    caller.ansi_detected = from_reader;
    // Measured on the terminal because it is the clock in use here; the fixture's original one was
    // replaced in SetUp.
    int64_t before = terminal->MonotonicMs();
    DetectAnsi();
    EXPECT_EQ(caller.ansi_detected, from_reader);
    EXPECT_EQ(link->sent, "\x1b[6n\x1b[6n");
    EXPECT_GE(terminal->MonotonicMs() - before, 3800);  // two waits of about 2 seconds
  }
}

}  // namespace
}  // namespace kestrel
