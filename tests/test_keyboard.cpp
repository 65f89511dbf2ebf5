// The keyboard's translation tables: curses key codes, typed characters and raw
// escape sequences to the PC's key texts. The real terminal's keys are checked in
// test_console_tmux.
#include "platform/console/keyboard.h"

#ifndef NCURSES_WIDECHAR
// Has to come before <curses.h>, which reads it to decide whether to declare the wide-character
// calls; the guard leaves a value that is already set alone.
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"

namespace kestrel {
namespace {

// An extended key is two bytes, NUL then scan code, so Ext(0x48) is 00 48. The braced list keeps
// the leading NUL, where a string built from a plain literal would end at it and come out empty.
std::string Ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

TEST(Keyboard, CursesCodesGiveScanCodes) {
  struct Case {
    int code;
    std::string key;
  };
  // Backspace and Enter come back as plain one-byte keys, not extended ones. The last row holds
  // codes with no PC key text, which must give an empty string.
  const std::vector<Case> cases = {
      {KEY_F(1), Ext(0x3B)},  {KEY_F(3), Ext(0x3D)},  {KEY_F(4), Ext(0x3E)},  {KEY_F(5), Ext(0x3F)},
      {KEY_F(7), Ext(0x41)},  {KEY_F(8), Ext(0x42)},  {KEY_F(9), Ext(0x43)},  {KEY_F(10), Ext(0x44)},
      {KEY_HOME, Ext(0x47)},  {KEY_UP, Ext(0x48)},    {KEY_PPAGE, Ext(0x49)}, {KEY_LEFT, Ext(0x4B)},
      {KEY_RIGHT, Ext(0x4D)}, {KEY_END, Ext(0x4F)},   {KEY_DOWN, Ext(0x50)},  {KEY_NPAGE, Ext(0x51)},
      {KEY_IC, Ext(0x52)},    {KEY_DC, Ext(0x53)},    {KEY_BACKSPACE, "\b"},  {KEY_ENTER, "\r"},
      {KEY_MOUSE, ""},        {KEY_F(30), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(keyname(c.code));
    EXPECT_EQ(KeyFromCursesCode(c.code), c.key);
  }
}

TEST(Keyboard, CharactersBecomeCp437) {
  struct Case {
    char32_t ch;
    std::string key;
  };
  // Both 8 and 127 give backspace. A character with no CP437 form becomes '?', while the no-break
  // space has one, 0xFF. Character 0 can't stand as a lone NUL, which starts an extended key, so
  // it turns into the pair 00 03.
  const std::vector<Case> cases = {
      {U'a', "a"},    {U'Z', "Z"},       {13, "\r"},        {27, "\x1b"},     {8, "\b"},
      {127, "\b"},    {3, "\x03"},       {U'é', "\x82"},    {U'─', "\xC4"},   {U'£', "\x9C"},
      {U'中', "?"},   {U'—', "?"},       {U'\u00A0', "\xFF"}, {0, Ext(0x03)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.ch));
    EXPECT_EQ(KeyFromCharacter(c.ch), c.key);
  }
}

TEST(Keyboard, EscapeSequences) {
  struct Case {
    std::string name, bytes;
    // False means the wait for more bytes is over, so an unfinished prefix must be settled as a
    // key or dropped.
    bool more_may_come;
    KeyMatch::Kind kind;
    std::string key;
    // Bytes taken from the front of the input; the rest belongs to the next key. In "\x1b[Bq" the
    // arrow takes 3 and leaves the q.
    size_t used;
  };
  const auto N = KeyMatch::kNeedMore, K = KeyMatch::kKey, U = KeyMatch::kUnknown;
  // Some literals are split, as in "\x1b" "a", because a hex escape swallows every hex digit after
  // it: "\x1ba" would be a single escape.
  const std::vector<Case> cases = {
      {"lone ESC waits", "\x1b", true, N, "", 0},
      {"lone ESC at the end is Esc", "\x1b", false, K, "\x1b", 1},
      {"arrow up", "\x1b[A", true, K, Ext(0x48), 3},
      {"arrow in application mode", "\x1bOD", true, K, Ext(0x4B), 3},
      {"home, vt form", "\x1b[1~", true, K, Ext(0x47), 4},
      {"F1 in SS3 form", "\x1bOP", true, K, Ext(0x3B), 3},
      {"F1 on the Linux console", "\x1b[[A", true, K, Ext(0x3B), 4},
      {"F5 vt form", "\x1b[15~", true, K, Ext(0x3F), 5},
      {"F10 vt form", "\x1b[21~", true, K, Ext(0x44), 5},
      {"partial CSI waits", "\x1b[1", true, N, "", 0},
      {"partial Linux F-key waits", "\x1b[[", true, N, "", 0},
      {"partial CSI given up", "\x1b[1", false, U, "", 3},
      {"Alt-X", "\x1bx", true, K, Ext(0x2D), 2},
      {"Alt-N, shifted", "\x1bN", true, K, Ext(0x31), 2},
      {"Alt-Q", "\x1bq", true, K, Ext(0x10), 2},
      {"Alt-A", "\x1b" "a", true, K, Ext(0x1E), 2},
      {"Alt-M", "\x1bm", true, K, Ext(0x32), 2},
      {"Alt-1", "\x1b" "1", true, K, Ext(0x78), 2},
      {"Alt-0", "\x1b" "0", true, K, Ext(0x81), 2},
      {"ESC O may still become SS3", "\x1bO", true, N, "", 0},
      {"ESC O alone is Alt-O", "\x1bO", false, K, Ext(0x18), 2},
      {"unknown SS3 dropped", "\x1bOz", true, U, "", 3},
      {"modified arrow dropped whole", "\x1b[1;5A", true, U, "", 6},
      {"key after a sequence stays", "\x1b[Bq", true, K, Ext(0x50), 3},
      {"ESC ESC: Esc, then the next", "\x1b\x1b", true, K, "\x1b", 1},
      {"ESC then Enter: Esc, then Enter", "\x1b\r", true, K, "\x1b", 1},
      {"ESC then punctuation dropped", "\x1b,", true, U, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyMatch m = KeyFromSequence(c.bytes, c.more_may_come);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.key, c.key);
    // A match still waiting for bytes has its count left unchecked.
    if (c.kind != N) {
      EXPECT_EQ(m.used, c.used);
    }
  }
}

TEST(Keyboard, EveryAltLetterHasItsPcScanCode) {
  const std::string letters = "qwertyuiopasdfghjklzxcvbnm";
  // Pairs with the letters by index, one run per keyboard row: q to p is 0x10 to 0x19, a to l 0x1E
  // to 0x26, z to m 0x2C to 0x32.
  const int scans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1E, 0x1F, 0x20,
                       0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};
  for (size_t i = 0; i < letters.size(); ++i) {
    SCOPED_TRACE(letters[i]);
    // Lower case matters here: with more bytes possible, ESC and a capital O would wait as the
    // start of an SS3 sequence.
    EXPECT_EQ(KeyFromSequence(std::string("\x1b") + letters[i], true).key, Ext(scans[i]));
  }
}

class KeyboardSource : public testing::KestrelTest {};

TEST_F(KeyboardSource, ScriptedKeysComeFirstAndHeadlessGivesNone) {
  keys.Press(Ext(0x3D));
  keys.Press("x");
  EXPECT_EQ(ReadLocalKey(), Ext(0x3D));
  EXPECT_EQ(ReadLocalKey(), "x");
  // The script has run out, which reads as no key.
  EXPECT_EQ(ReadLocalKey(), "");
  UseKeySource(nullptr);
  EXPECT_EQ(ReadLocalKey(), "");  // no console terminal: no keys, no wait
  // The key source is shared state outside this test's body, so the scripted one is put back.
  UseKeySource(&keys);
}

}  // namespace
}  // namespace kestrel
