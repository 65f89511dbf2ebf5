// The serial kit over a scripted link: what each operation gives, and the
// carrier-loss event's rules (after the raising operation, once, dropped when
// disarmed). Real descriptors are in test_link_drivers.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/link/serial_kit.h"
#include "platform/system/clock.h"
#include "platform/system/process.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

using testing::KestrelTest;
using testing::ProgramEnded;

// What the handler saw, one entry per run.
struct HandlerLog {
  // What had been sent when each run began; the size is the number of runs.
  std::vector<std::string> sent_at_entry;
  int depth = 0, max_depth = 0;
  bool resend = false;   // the handler sends again, as the real one's goodbye path does
  bool end = false;      // the handler ends the program, as the real one does
};
// The handler is a plain function without arguments, so it reaches the running test through these
// two pointers.
HandlerLog* g_log = nullptr;
testing::ScriptedLink* g_link = nullptr;

// Records first, so the entry shows the output before the handler's own sends. The depth is
// lowered before the throw, which keeps the count right when a run ends the program.
void RecordingHandler() {
  HandlerLog& log = *g_log;
  log.sent_at_entry.push_back(g_link->sent);
  ++log.depth;
  if (log.depth > log.max_depth) log.max_depth = log.depth;
  if (log.resend) {
    // Both calls can raise the carrier event. Made with the line down, they would run the handler
    // inside itself if the kit did not hold the event back, and max_depth would reach 2.
    SendToCaller("more");
    CallerByteWaiting();
  }
  --log.depth;
  if (log.end) throw ProgramEnded{0};
}

// The tests script the link's incoming bytes and carrier, call the kit, and compare what was
// written, how often the link was opened and closed, and when the handler ran. Nothing is open
// until a test calls Open.
class SerialKitTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    g_log = &log;
    // Taken once. A test that replaces link has to set this again before it arms RecordingHandler.
    g_link = link;
  }
  void TearDown() override {
    // log goes away with the fixture, so the pointers are cleared first.
    g_log = nullptr;
    g_link = nullptr;
    KestrelTest::TearDown();
  }
  void Open() {
    uint16_t status = 0;
    ASSERT_TRUE(KitOpen(1, 0, 0, status));
  }
  HandlerLog log;
};

TEST_F(SerialKitTest, ClosedLinkSendsNothingAndReadsNothing) {
  link->Type("abc");
  SendToCaller("hello");
  EXPECT_EQ(link->sent, "");
  EXPECT_FALSE(CallerByteWaiting());
  EXPECT_EQ(ReadCallerByte(), 0);
  // A dead line counts as a lost carrier only once the link has been opened.
  link->carrier = false;
  EXPECT_FALSE(CarrierLost()) << "never opened";
  EXPECT_EQ(LinkInFd(), -1);
  EXPECT_EQ(LinkOutFd(), -1);
  EXPECT_FALSE(LinkIsOpen());
}

TEST_F(SerialKitTest, OpenFailureAndFossilAnswer) {
  // A marker value: it shows that an open without FOSSIL leaves the word as it was.
  uint16_t status = 7;
  link->open_ok = false;
  EXPECT_FALSE(KitOpen(1, 1, 0, status));
  EXPECT_FALSE(LinkIsOpen());
  link->open_ok = true;
  link->fossil_status = 0x1954;
  EXPECT_TRUE(KitOpen(1, 0, 5, status));
  EXPECT_EQ(status, 7) << "not a FOSSIL open: the word is left alone";
  EXPECT_TRUE(KitOpen(1, 1, 0, status));
  EXPECT_EQ(status, 0x1954);
  // The failed attempt counts as an open too. Only the third call finds a link already open, hence
  // the single close.
  EXPECT_EQ(link->opens, 3);
  EXPECT_EQ(link->closes, 1) << "opening an open link closes it first";
}

TEST_F(SerialKitTest, OutputIsGatheredAndLeavesInOneWriteBeforeAWait) {
  Open();
  std::string screen(3000, 'x');
  SendToCaller(screen);
  SendToCaller("");
  SendToCaller("\x1b[2J");
  EXPECT_TRUE(link->writes.empty()) << "nothing is written per text";
  // The empty text adds nothing, and 3000 characters plus the clear sequence still leave in one
  // piece.
  clock.Sleep(10);  // a pause, like every wait, writes what was gathered first
  ASSERT_EQ(link->writes.size(), 1u);
  EXPECT_EQ(link->writes[0], screen + "\x1b[2J");
  SendToCaller("menu");
  clock.IdleWait(10);
  SendToCaller("bye");
  CloseLink();  // the end of the call
  EXPECT_EQ(link->writes, (std::vector<std::string>{screen + "\x1b[2J", "menu", "bye"}));
}

TEST_F(SerialKitTest, BytesReadInOrderNulCountsAsNothing) {
  Open();
  // The length is given because the literal would otherwise end at its NUL. Since 0 also means
  // that nothing came, a reader needs CallerByteWaiting to tell the two apart.
  link->Type(std::string("A\0B", 3));
  EXPECT_TRUE(CallerByteWaiting());
  EXPECT_EQ(ReadCallerByte(), 'A');
  EXPECT_EQ(ReadCallerByte(), 0);
  EXPECT_EQ(ReadCallerByte(), 'B');
  EXPECT_EQ(ReadCallerByte(), 0);
  EXPECT_FALSE(CallerByteWaiting());
  link->Type("\xff");
  // The byte comes back unsigned, as 255 and not -1.
  EXPECT_EQ(ReadCallerByte(), 255);
}

TEST_F(SerialKitTest, PurgeDropsBufferedAndArrivedBytes) {
  Open();
  link->Type("[12;40R");
  EXPECT_TRUE(CallerByteWaiting());  // pulled into the kit's buffer
  EXPECT_EQ(ReadCallerByte(), '[');
  // The bytes are now in two places, the rest of the report in the kit's buffer and these on the
  // link. The purge has to empty both.
  link->Type("late");
  PurgeCallerInput();
  EXPECT_FALSE(CallerByteWaiting());
  EXPECT_EQ(ReadCallerByte(), 0);
  link->Type("Q");
  EXPECT_EQ(ReadCallerByte(), 'Q');
}

TEST_F(SerialKitTest, CloseHandsBackAndReopenStartsAfresh) {
  Open();
  link->Type("xy");
  EXPECT_EQ(ReadCallerByte(), 'x');
  CloseLink();
  EXPECT_EQ(link->closes, 1);
  EXPECT_FALSE(LinkIsOpen());
  SendToCaller("after close");
  EXPECT_EQ(link->sent, "");
  // The y was left unread. With the link's side emptied, only a buffer kept across the close could
  // still deliver it.
  link->incoming.clear();
  Open();
  EXPECT_EQ(ReadCallerByte(), 0) << "the old buffer is gone";
}

TEST_F(SerialKitTest, CarrierLostFollowsTheLinkAndTheHangupFlag) {
  Open();
  EXPECT_FALSE(CarrierLost());
  link->carrier = false;
  EXPECT_TRUE(CarrierLost());
  // The line's state is asked afresh each time, so it can recover; a noted hang-up signal stays in
  // force even with the line up.
  link->carrier = true;
  EXPECT_FALSE(CarrierLost());
  NoteHangupSignal();
  EXPECT_TRUE(CarrierLost()) << "the host hung up although the line looks up";
  SendToCaller("goodbye");
  EXPECT_EQ(link->sent, "") << "nothing goes to a caller who is gone";
}

TEST_F(SerialKitTest, EventFromSendRunsAfterTheSendOnce) {
  Open();
  ArmCarrierTrap(RecordingHandler);
  SendToCaller("first");
  FlushCallerOutput();
  EXPECT_TRUE(log.sent_at_entry.empty());
  link->carrier = false;
  log.resend = true;
  SendToCaller("second");
  EXPECT_TRUE(log.sent_at_entry.empty()) << "the line is not tested per text";
  // The flush is where the loss is met. The handler runs after it and sends again on the dead
  // line, yet there is one entry and no nesting.
  FlushCallerOutput();
  ASSERT_EQ(log.sent_at_entry.size(), 1u);
  EXPECT_EQ(log.sent_at_entry[0], "first") << "the rest of the text was dropped";
  EXPECT_EQ(log.max_depth, 1) << "the handler's own sends do not run it again inside";
  EXPECT_EQ(link->sent, "first");
}

TEST_F(SerialKitTest, EventFromByteWaitingAnswersFalse) {
  Open();
  ArmCarrierTrap(RecordingHandler);
  link->Type("K");
  link->carrier = false;
  EXPECT_FALSE(CallerByteWaiting()) << "no carrier: nothing counts as waiting";
  EXPECT_EQ(log.sent_at_entry.size(), 1u);
  EXPECT_EQ(ReadCallerByte(), 'K') << "reading never raises the event";
  EXPECT_TRUE(CarrierLost());
  EXPECT_EQ(log.sent_at_entry.size(), 1u);
}

TEST_F(SerialKitTest, DisarmedEventIsDroppedNotRemembered) {
  Open();
  link->carrier = false;
  SendToCaller("lost while not armed");
  ArmCarrierTrap(RecordingHandler);
  DisarmCarrierTrap();
  EXPECT_FALSE(CallerByteWaiting());
  // The loss was met while no handler was armed. Arming again does not replay it; the next flush
  // that finds the line down raises a new event.
  ArmCarrierTrap(RecordingHandler);
  EXPECT_TRUE(log.sent_at_entry.empty());
  SendToCaller("now");
  FlushCallerOutput();
  EXPECT_EQ(log.sent_at_entry.size(), 1u);
}

TEST_F(SerialKitTest, HandlerThatEndsTheProgramLeavesTheKitSound) {
  Open();
  ArmCarrierTrap(RecordingHandler);
  log.end = true;
  link->carrier = false;
  SendToCaller("x");
  EXPECT_THROW(FlushCallerOutput(), ProgramEnded);
  EXPECT_EQ(log.sent_at_entry.size(), 1u);
  // The exception passes out through the kit. If the kit still took the handler to be running,
  // this second loss would go unreported.
  EXPECT_THROW(CallerByteWaiting(), ProgramEnded) << "a later loss is a new event";
  EXPECT_EQ(log.sent_at_entry.size(), 2u);
}

TEST_F(SerialKitTest, EndOfProcessClosesTheLink) {
  Open();
  RunEndProcessCleanups();
  EXPECT_FALSE(LinkIsOpen());
  EXPECT_EQ(link->closes, 1);
}

TEST_F(SerialKitTest, IdleWaitWatchesARealLinkWhileOpen) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Set before KitOpen, which looks up the variable for its port, here 3. The one descriptor
  // serves for both input and output.
  setenv("KESTREL_COM3", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  UseLinkDriver(nullptr);  // the kit chooses from the environment
  uint16_t status = 0;
  ASSERT_TRUE(KitOpen(3, 0, 0, status));
  EXPECT_EQ(IdleSourceFd(IdleSource::kLink), sv[0]);
  EXPECT_EQ(LinkInFd(), sv[0]);
  EXPECT_EQ(LinkOutFd(), sv[0]);
  CloseLink();
  EXPECT_EQ(IdleSourceFd(IdleSource::kLink), -1);
  unsetenv("KESTREL_COM3");
  close(sv[0]);
  close(sv[1]);
}

TEST_F(SerialKitTest, HangupSignalsSetTheCarrierState) {
  Open();
  InstallHangupSignals();
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    // A noted hang-up outlasts the line's state, so without a reset the SIGTERM round would start
    // with the carrier already lost.
    ResetSerialKit();
    auto fresh = std::make_unique<testing::ScriptedLink>();
    // The pointer is taken before the driver is moved into the kit, which owns it from then on.
    link = fresh.get();
    UseLinkDriver(std::move(fresh));
    Open();
    EXPECT_FALSE(CarrierLost());
    raise(sig);
    EXPECT_TRUE(CarrierLost());
  }
  raise(SIGPIPE);  // ignored: a write to a gone peer must not kill the door
  SUCCEED();
  // Signal handling belongs to the whole process, so it is put back for the tests that follow.
  signal(SIGHUP, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

}  // namespace
}  // namespace kestrel
