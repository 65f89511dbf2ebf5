// The sysop's status line, its time accounting and the key legend, cell by cell.
#include <cstdint>
#include <string>

#include "dropfiles/caller_record.h"
#include "platform/console/console.h"
#include "screen/display.h"
#include "screen/scrsave.h"
#include "support/fakes.h"

namespace kestrel {
namespace {

using testing::KestrelTest;

// An 80-column row built from pieces at fixed columns, blanks elsewhere.
class Row {
 public:
  // Columns count from 1. The text replaces as many cells as it is long, so the row keeps its 80
  // characters if the piece ends by column 80; past that it would grow and no longer match a
  // screen row. A later piece overwrites an earlier one.
  Row& At(int col, const std::string& text) {
    text_.replace(static_cast<size_t>(col - 1), text.size(), text);
    return *this;
  }
  // The reference lives no longer than the Row, so a temporary's text has to be used within the
  // same expression.
  const std::string& str() const { return text_; }

 private:
  std::string text_ = std::string(80, ' ');
};

class StatusLineTest : public KestrelTest {
 protected:
  void SetUp() override {
    KestrelTest::SetUp();
    // A remote DOOR.SYS caller whose door started at 23:50, logged on at 23:55.
    caller.node_number = 3;
    caller.connect_speed = "14400";
    caller.error_correcting = 1;
    caller.local_mode = 0;
    caller.local_display = -1;
    caller.user_name = "ALEXANDRA VON WESTPHALEN";
    caller.logon_time = "23:55";
    caller.logon_minute = 23 * 60 + 55;
    caller.door_start_minute = 23 * 60 + 50;
    caller.drop_file_kind = kDoorSys;
    caller.ansi_detected = -1;
    caller.last_call_date = "12-21-26";
    caller.security_level = 110;
    caller.times_on = 1234;
    caller.uploads = 5;
    caller.downloads = 17;
    caller.time_left_entry = 60;
    fw.door_name = "TARNWICK";
    fw.door_version = " 1.0";
    // Ten past midnight comes after both times, so the differences have to wrap: 10 - 1430 + 1440
    // gives 20 door minutes, and 10 - 1435 + 1440 gives 15 used.
    clock.SetTime(0, 10, 0);
    out.cursor_row = 12;
    out.cursor_col = 34;
  }

  static std::string Cells(int row, int col = 1, int len = 80) {
    std::string s;
    for (int i = 0; i < len; ++i) s += static_cast<char>(console::ReadCell(row, col + i).ch);
    return s;
  }

  static void ExpectAttrs(int row, int from, int to, uint8_t attr) {
    for (int col = from; col <= to; ++col)
      EXPECT_EQ(console::ReadCell(row, col).attr, attr) << "row " << row << " col " << col;
  }

  // What every drawing of rows 24-25 leaves behind for the door's own output.
  void ExpectConsoleHandedBack() {
    // Rows 24 and 25 stay outside the scroll region, so the door's output can't push the status
    // line away, and the cursor goes back to where `out` has it.
    const TextScreen& s = console::Screen();
    EXPECT_EQ(s.region_top, 1);
    EXPECT_EQ(s.region_bottom, 23);
    EXPECT_EQ(s.attr, 0x0F);
    EXPECT_TRUE(s.cursor_visible);
    EXPECT_EQ(s.cursor_row, out.cursor_row);
    EXPECT_EQ(s.cursor_col, out.cursor_col);
  }
};

TEST_F(StatusLineTest, LongNamePushesTheDoorNameAcrossMidnight) {
  ShowStatusLine();

  EXPECT_EQ(caller.door_minutes, 20);
  EXPECT_EQ(caller.minutes_used, 15);
  // The 60 at entry less the door's own 20 minutes; the 15 since logon do not enter into it.
  EXPECT_EQ(caller.minutes_left, 40);
  // Node, speed and name end at column 35, past the door name's usual start in column 33, so it
  // moves to 38, two blanks behind the name.
  EXPECT_EQ(Cells(24), Row()
                           .At(1, "3 (14400E) ALEXANDRA VON WESTPHALEN")
                           .At(38, "TARNWICK 1.0")
                           .At(71, " 15")
                           .At(75, "23:55")
                           .str());
  EXPECT_EQ(Cells(25), Row()
                           .At(1, "G")
                           .At(3, "(12-21-26)")
                           .At(15, "Sec(0)=110")
                           .At(27, "Times On=1,234  Up:Dn=5:17")
                           .At(60, "HOME=Help")
                           .At(71, " 40")
                           .At(75, "00:10")
                           .str());
  ExpectAttrs(24, 1, 2, 0x4E);
  ExpectAttrs(24, 3, 80, 0x70);
  ExpectAttrs(25, 1, 80, 0x70);
  EXPECT_EQ(out.help_shown, 0);
  ExpectConsoleHandedBack();
}

TEST_F(StatusLineTest, ShortNameCentresTheDoorAndWideCountsMoveLeft) {
  caller.node_number = 12;
  caller.local_mode = 1;  // no "E" on a local call, whatever the drop file said
  caller.connect_speed = "38400";
  caller.user_name = "SYSOP";
  caller.drop_file_kind = kPcboardSys;
  caller.pcb_sysop_flag = "S";
  caller.ansi_detected = 0;
  caller.times_on = 7;
  // From 06:00 to 23:00 is 1020 minutes, and 2100 - 1020 - 30 leaves 1050. Both have four digits
  // and so begin in column 70, where three would begin in 71.
  caller.logon_minute = caller.door_start_minute = 6 * 60;
  caller.logon_time = "06:00";
  caller.time_left_entry = 2100;
  caller.time_adjust = 30;
  clock.SetTime(23, 0, 0);

  ShowStatusLine();

  EXPECT_EQ(caller.minutes_used, 1020);
  EXPECT_EQ(caller.minutes_left, 1050);
  EXPECT_EQ(Cells(24), Row()
                           .At(1, "12(38400) SYSOP")
                           .At(33, "TARNWICK 1.0")
                           .At(70, "1020")
                           .At(74, "S06:00")
                           .str());
  EXPECT_EQ(Cells(25), Row()
                           .At(1, "A")
                           .At(3, "(12-21-26)")
                           .At(15, "Sec(0)=110")
                           .At(27, "Times On= 7   Up:Dn=5:17")
                           .At(60, "HOME=Help")
                           .At(70, "1050")
                           .At(75, "23:00")
                           .str());
  ExpectAttrs(24, 1, 2, 0x4E);
  EXPECT_EQ(console::ReadCell(24, 74).attr, 0xF0) << "the sysop flag blinks";
}

// The minutes are worked out even when nothing is drawn. What is left is the entry time less door
// minutes less adjust, never below 0: the overdrawn row comes to 30 - 45 - 5 = -20 and gives 0. A
// negative adjust adds time: 30 - 45 + 20 = 5.
TEST_F(StatusLineTest, TimeAccountingWithTheDisplayOff) {
  struct Case {
    const char* name;
    int hour, minute;         // now
    int door_start, logon;    // minutes of the day
    int left_entry, adjust;
    int door_minutes, used, left;
  };
  const Case cases[] = {
      {"door started before midnight", 0, 10, 23 * 60 + 50, 23 * 60 + 55, 60, 0, 20, 15, 40},
      {"logged on before midnight, door after", 0, 10, 5, 23 * 60 + 55, 60, 0, 5, 15, 55},
      {"same day", 10, 45, 10 * 60, 9 * 60 + 30, 60, 10, 45, 75, 5},
      {"one minute left stays", 10, 45, 10 * 60, 10 * 60, 46, 0, 45, 45, 1},
      {"exactly used up", 10, 45, 10 * 60, 10 * 60, 45, 0, 45, 45, 0},
      {"overdrawn shows 0", 10, 45, 10 * 60, 10 * 60, 30, 5, 45, 45, 0},
      {"sysop's added time counts", 10, 45, 10 * 60, 10 * 60, 30, -20, 45, 45, 5},
  };
  caller.local_display = 0;
  out.help_shown = 1;
  // Text that a redraw would overwrite, so the comparison of row 24 at the end can fail if
  // something is drawn.
  console::PutText(24, 1, "untouched", 7, 0);
  const std::string row24 = Cells(24), row25 = Cells(25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 30 seconds must be dropped: 00:10:30 still counts as minute 10.
    clock.SetTime(c.hour, c.minute, 30);
    caller.door_start_minute = static_cast<int16_t>(c.door_start);
    caller.logon_minute = static_cast<int16_t>(c.logon);
    caller.time_left_entry = static_cast<int16_t>(c.left_entry);
    caller.time_adjust = static_cast<int16_t>(c.adjust);
    ShowStatusLine();
    EXPECT_EQ(caller.door_minutes, c.door_minutes);
    EXPECT_EQ(caller.minutes_used, c.used);
    EXPECT_EQ(caller.minutes_left, c.left);
  }
  EXPECT_EQ(Cells(24), row24);
  EXPECT_EQ(Cells(25), row25);
  EXPECT_EQ(out.help_shown, 1) << "only a drawn status line clears the legend flag";
}

// The door has run 20 minutes, so 1019 leaves 999 and 1020 leaves 1000. The last digit stays in
// column 73 and longer numbers grow to the left, as far as column 69 for 32747. The p in column 68
// is the end of HOME=Help, which even five digits must not cover.
TEST_F(StatusLineTest, MinutesLeftStayRightAlignedBeforeTheClock) {
  struct Case {
    int left_entry;
    const char* shown;  // columns 68-80 of row 25
  };
  const Case cases[] = {
      {20, "p    0 00:10 "},       // nothing left
      {1019, "p  999 00:10 "},     // three places from 71
      {1020, "p 1000 00:10 "},     // four places from 70
      {32767, "p32747 00:10 "},    // an "unlimited" drop file keeps every digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left_entry);
    caller.time_left_entry = static_cast<int16_t>(c.left_entry);
    ShowStatusLine();
    EXPECT_EQ(Cells(25, 68, 13), c.shown);
  }
}

// A single digit has a blank on each side, two digits or more have none, and thousands get commas.
// What follows moves with the length, so the cells read are as many as `want` has characters.
TEST_F(StatusLineTest, TimesOnFormats) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, " 0 "},        {9, " 9 "},         {10, "10"},
      {999, "999"},      {1000, "1,000"},    {99999, "99,999"},
      {1234567, "1,234,567"},
  };
  for (const auto& [times_on, shown] : cases) {
    SCOPED_TRACE(times_on);
    caller.times_on = times_on;
    ShowStatusLine();
    const std::string want = std::string("Times On=") + shown + "  Up:Dn=5:17";
    EXPECT_EQ(Cells(25, 27, static_cast<int>(want.size())), want);
  }
}

TEST_F(StatusLineTest, LegendReplacesTheStatusLineAndBack) {
  caller.printer_on = -1;
  caller.page_bell = 0;
  caller.caller_alarm = -1;
  ShowStatusLine();

  ToggleHelpLine();
  EXPECT_EQ(out.help_shown, 1);
  // In code page 437 the codes 18 to 1B hexadecimal are the arrows up, down, right and left. The
  // row is 79 characters long, so column 80 stays blank.
  const std::string row24 = std::string("3  ") + '\x18' + " = Add Time     " + '\x19' +
                            " = Subtract Time     " + '\x1a' + " = Add Level     " + '\x1b' +
                            " = Subtract Level ";
  EXPECT_EQ(row24.size(), 79u);
  EXPECT_EQ(Cells(24), Row().At(1, row24).str());
  EXPECT_EQ(Cells(25), Row()
                           .At(1, "  F3=Print[Y]  F4=Page[N]  F5=Shell  F7=Alarm[Y]  F8=Dump  "
                                  "F9=Display  F10=Chat")
                           .str());
  // A flag of -1 shows as Y and 0 as N: the printer in column 12, the page bell in 24, the alarm
  // in 47.
  EXPECT_EQ(console::ReadCell(25, 12).ch, 'Y');
  EXPECT_EQ(console::ReadCell(25, 24).ch, 'N');
  EXPECT_EQ(console::ReadCell(25, 47).ch, 'Y');
  ExpectAttrs(24, 1, 2, 0x4E);
  ExpectAttrs(24, 3, 80, 0x70);
  ExpectAttrs(25, 1, 80, 0x70);
  ExpectConsoleHandedBack();

  ToggleHelpLine();
  EXPECT_EQ(out.help_shown, 0);
  EXPECT_EQ(Cells(25, 60, 9), "HOME=Help");
  ExpectConsoleHandedBack();
}

TEST_F(StatusLineTest, PcboardLegendAndARedrawClearsIt) {
  caller.drop_file_kind = kUsersSys;
  // A two-digit node fills both node columns, so the legend text follows it with no blank between.
  caller.node_number = 12;
  ToggleHelpLine();
  const std::string row24 = std::string("12ALT-N = NEXT   ALT-X = DOS    ") + '\x18' +
                            " = Time+   " + '\x19' + " = Time-   " + '\x1a' + " = Level+   " +
                            '\x1b' + " = Level-";
  EXPECT_EQ(row24.size(), 79u);
  EXPECT_EQ(Cells(24), Row().At(1, row24).str());
  EXPECT_EQ(Cells(25, 12, 1) + Cells(25, 24, 1) + Cells(25, 47, 1), "NNN");

  // Drawing the status line clears the flag itself, so the next toggle brings up the legend again
  // and not the status line a second time.
  ShowStatusLine();  // the half-minute refresh
  EXPECT_EQ(out.help_shown, 0);
  EXPECT_EQ(Cells(25, 60, 9), "HOME=Help");
}

// With the display off ShowStatusLine leaves help_shown alone, so the toggle has to clear the flag
// without its help. The whole screen is compared, not just rows 24 and 25.
TEST_F(StatusLineTest, ToggleWithTheDisplayOffOnlyFlipsTheFlag) {
  caller.local_display = 0;
  ScreenImage before{}, after{};
  console::CopyScreen(before.data());
  ToggleHelpLine();
  EXPECT_EQ(out.help_shown, 1);
  ToggleHelpLine();
  EXPECT_EQ(out.help_shown, 0);
  console::CopyScreen(after.data());
  EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace kestrel
