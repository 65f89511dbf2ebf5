#include "platform/console/keyboard.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <deque>

#include "platform/charset/cp437.h"
#include "platform/console/renderer.h"

namespace kestrel {
namespace {

constexpr char kEsc = 27;
// Curses has already waited its escape delay for the first byte after ESC; the
// rest of a sequence it did not know arrives in the same burst.
constexpr int kSequenceGapMs = 30;

std::string Extended(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

struct CursesKey {
  int code;
  int scan;  // 0: the key is the plain character in `plain`
  char plain;
};

const CursesKey kCursesKeys[] = {
    {KEY_F(1), 0x3B, 0},  {KEY_F(2), 0x3C, 0},  {KEY_F(3), 0x3D, 0},   {KEY_F(4), 0x3E, 0},
    {KEY_F(5), 0x3F, 0},  {KEY_F(6), 0x40, 0},  {KEY_F(7), 0x41, 0},   {KEY_F(8), 0x42, 0},
    {KEY_F(9), 0x43, 0},  {KEY_F(10), 0x44, 0}, {KEY_F(11), 0x85, 0},  {KEY_F(12), 0x86, 0},
    {KEY_HOME, 0x47, 0},  {KEY_UP, 0x48, 0},    {KEY_PPAGE, 0x49, 0},  {KEY_LEFT, 0x4B, 0},
    {KEY_B2, 0x4C, 0},    {KEY_RIGHT, 0x4D, 0}, {KEY_END, 0x4F, 0},    {KEY_DOWN, 0x50, 0},
    {KEY_NPAGE, 0x51, 0}, {KEY_IC, 0x52, 0},    {KEY_DC, 0x53, 0},     {KEY_A1, 0x47, 0},
    {KEY_A3, 0x49, 0},    {KEY_C1, 0x4F, 0},    {KEY_C3, 0x51, 0},     {KEY_BTAB, 0x0F, 0},
    {KEY_BACKSPACE, 0, 8}, {KEY_ENTER, 0, 13},
};

// Sequences terminals send that curses may not have in the terminal's description.
struct SequenceKey {
  std::string_view bytes;
  int scan;
};

const SequenceKey kSequences[] = {
    {"\x1b[A", 0x48},   {"\x1b[B", 0x50},   {"\x1b[C", 0x4D},   {"\x1b[D", 0x4B},
    {"\x1bOA", 0x48},   {"\x1bOB", 0x50},   {"\x1bOC", 0x4D},   {"\x1bOD", 0x4B},
    {"\x1b[H", 0x47},   {"\x1bOH", 0x47},   {"\x1b[1~", 0x47},  {"\x1b[7~", 0x47},
    {"\x1b[F", 0x4F},   {"\x1bOF", 0x4F},   {"\x1b[4~", 0x4F},  {"\x1b[8~", 0x4F},
    {"\x1b[2~", 0x52},  {"\x1b[3~", 0x53},  {"\x1b[5~", 0x49},  {"\x1b[6~", 0x51},
    {"\x1bOP", 0x3B},   {"\x1bOQ", 0x3C},   {"\x1bOR", 0x3D},   {"\x1bOS", 0x3E},
    {"\x1b[11~", 0x3B}, {"\x1b[12~", 0x3C}, {"\x1b[13~", 0x3D}, {"\x1b[14~", 0x3E},
    {"\x1b[[A", 0x3B},  {"\x1b[[B", 0x3C},  {"\x1b[[C", 0x3D},  {"\x1b[[D", 0x3E},
    {"\x1b[[E", 0x3F},  {"\x1b[15~", 0x3F}, {"\x1b[17~", 0x40}, {"\x1b[18~", 0x41},
    {"\x1b[19~", 0x42}, {"\x1b[20~", 0x43}, {"\x1b[21~", 0x44}, {"\x1b[23~", 0x85},
    {"\x1b[24~", 0x86}, {"\x1b[Z", 0x0F},
};

// The PC keyboard's scan codes, which Alt+key reports: the letters by row, then
// the digit row.
int AltScan(char c) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int kFirst[] = {0x10, 0x1E, 0x2C};
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (int r = 0; r < 3; ++r) {
    size_t i = kRows[r].find(c);
    if (i != std::string_view::npos) return kFirst[r] + static_cast<int>(i);
  }
  static constexpr std::string_view kDigits = "1234567890-=";
  size_t d = kDigits.find(c);
  if (d != std::string_view::npos) return 0x78 + static_cast<int>(d);
  return 0;
}

bool IsCsiParameter(unsigned char c) { return c >= 0x20 && c <= 0x3F; }
bool IsCsiFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

KeySource* source = nullptr;
// Headless, the sysop's keys come from an attached viewer, when the program has one.
std::string (*headless_keys)() = nullptr;
std::deque<renderer::TermKey> read_ahead;

renderer::TermKey NextTermKey(int wait_ms) {
  if (!read_ahead.empty()) {
    renderer::TermKey k = read_ahead.front();
    read_ahead.pop_front();
    return k;
  }
  return wait_ms > 0 ? renderer::GetKeyWithin(wait_ms) : renderer::GetKey();
}

// Completes an escape sequence from the terminal; keys that arrive after it and
// are not part of it are kept for the next read.
std::string ReadSequence() {
  std::string seq(1, kEsc);
  for (;;) {
    KeyMatch m = KeyFromSequence(seq, true);
    if (m.kind == KeyMatch::kNeedMore) {
      renderer::TermKey next = NextTermKey(kSequenceGapMs);
      if (next.code >= 0 && !next.function && next.code < 0x80) {
        seq.push_back(static_cast<char>(next.code));
        continue;
      }
      if (next.code >= 0) read_ahead.push_front(next);
      m = KeyFromSequence(seq, false);
    }
    // Bytes beyond the match go back, newest last, to be read in order.
    for (size_t i = seq.size(); i > m.used; --i)
      read_ahead.push_front(renderer::TermKey{static_cast<unsigned char>(seq[i - 1]), false});
    return m.kind == KeyMatch::kKey ? m.key : std::string();
  }
}

}  // namespace

std::string KeyFromCursesCode(int code) {
  for (const CursesKey& k : kCursesKeys)
    if (k.code == code) return k.scan != 0 ? Extended(k.scan) : std::string(1, k.plain);
  return "";
}

std::string KeyFromCharacter(char32_t ch) {
  if (ch == 0) return Extended(0x03);  // Ctrl-@ as the PC reports it
  if (ch == 127) return "\b";
  if (ch < 0x80) return std::string(1, static_cast<char>(ch));
  // As a UTF-8 caller's link does: a character the code page lacks is a '?'.
  int b = UnicodeToCp437(ch);
  return std::string(1, b < 0 ? '?' : static_cast<char>(b));
}

KeyMatch KeyFromSequence(std::string_view bytes, bool more_may_come) {
  KeyMatch m;
  if (bytes.empty() || bytes[0] != kEsc) return KeyMatch{KeyMatch::kUnknown, "", bytes.empty() ? 0u : 1u};
  for (const SequenceKey& s : kSequences)
    if (bytes.substr(0, s.bytes.size()) == s.bytes) return KeyMatch{KeyMatch::kKey, Extended(s.scan), s.bytes.size()};
  if (more_may_come) {
    for (const SequenceKey& s : kSequences)
      if (bytes.size() < s.bytes.size() && s.bytes.substr(0, bytes.size()) == bytes) return m;
  }
  if (bytes.size() == 1) {
    if (more_may_come) return m;
    return KeyMatch{KeyMatch::kKey, std::string(1, kEsc), 1};
  }
  unsigned char second = static_cast<unsigned char>(bytes[1]);
  if (second == '[') {
    // An open control sequence: parameters, then one final byte.
    size_t i = 2;
    while (i < bytes.size() && IsCsiParameter(static_cast<unsigned char>(bytes[i]))) ++i;
    if (i == bytes.size()) {
      if (more_may_come) return m;
      return KeyMatch{KeyMatch::kUnknown, "", i};
    }
    bool final = IsCsiFinal(static_cast<unsigned char>(bytes[i]));
    return KeyMatch{KeyMatch::kUnknown, "", final ? i + 1 : i};
  }
  if (second == 'O' && bytes.size() >= 3) return KeyMatch{KeyMatch::kUnknown, "", 3};
  if (int scan = AltScan(static_cast<char>(second)); scan != 0) return KeyMatch{KeyMatch::kKey, Extended(scan), 2};
  if (second < 0x20 || second == 0x7F) return KeyMatch{KeyMatch::kKey, std::string(1, kEsc), 1};
  return KeyMatch{KeyMatch::kUnknown, "", 2};
}

void UseKeySource(KeySource* s) { source = s; }

void TakeHeadlessKeysFrom(std::string (*take)()) { headless_keys = take; }

void ResetKeyboard() { read_ahead.clear(); }

std::string ReadLocalKey() {
  if (source != nullptr) return source->Read();
  // Headless, the sysop's keys come from an attached viewer, if any.
  if (!renderer::Active()) return headless_keys != nullptr ? headless_keys() : std::string();
  // A key the PC had no code for is passed over here, so "" means that nothing
  // more is waiting: the input loop then sleeps until the terminal sends again.
  for (;;) {
    renderer::TermKey k = NextTermKey(0);
    if (k.code < 0) return "";
    std::string key = k.function            ? KeyFromCursesCode(k.code)
                      : k.code == kEsc      ? ReadSequence()
                                            : KeyFromCharacter(static_cast<char32_t>(k.code));
    if (!key.empty()) return key;
  }
}

}  // namespace kestrel
