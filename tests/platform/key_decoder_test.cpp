/*
 * Feeds recorded terminal byte streams to the key decoder and compares the result with BIOS keys,
 * pairs of character and scan code. One table of recordings serves two tests: DecodeKeys takes a
 * stream whole, while a KeyDecoder gets it byte by byte through Feed, then Flush, and both must
 * give the same keys. The remaining tests cover input held back between calls, an overlong
 * sequence and characters sent with modifiers.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelhouse::platform {

// GoogleTest finds this by argument-dependent lookup, which does not look inside the unnamed
// namespace, so it has to stay out here. The int casts print numbers instead of raw characters.
void PrintTo(const BiosKey& key, std::ostream* os) {
  *os << "{" << int{key.ch} << ", 0x" << std::hex << int{key.scan} << std::dec << "}";
}

namespace {

// Character 0 marks a key without a character; the scan code alone tells which one it is.
BiosKey Ext(std::uint8_t scanCode) { return BiosKey{0, scanCode}; }
const BiosKey kEscKey{27, 0x01};

struct Recording {
  const char* terminal;
  std::string bytes;
  std::vector<BiosKey> keys;
};

// Modifiers select another scan code for function keys: F2 is 0x3C, but with parameter 2 (Shift)
// it is 0x55. Cursor up with 5 (Ctrl) stays 0x48. The control-key bytes need an explicit length,
// as their NUL would otherwise end the string.
std::vector<Recording> Recordings() {
  return {
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {Ext(0x3B), Ext(0x3C), Ext(0x3D), Ext(0x3E)}},
      {"xterm F5-F12",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {Ext(0x3F), Ext(0x40), Ext(0x41), Ext(0x42), Ext(0x43), Ext(0x44), Ext(0x85), Ext(0x86)}},
      {"xterm cursor keys",
       "\x1b[A\x1b[B\x1b[D\x1b[C\x1b[H\x1b[F",
       {Ext(0x48), Ext(0x50), Ext(0x4B), Ext(0x4D), Ext(0x47), Ext(0x4F)}},
      {"xterm application cursor keys",
       "\x1bOA\x1bOB\x1bOD\x1bOC\x1bOH\x1bOF",
       {Ext(0x48), Ext(0x50), Ext(0x4B), Ext(0x4D), Ext(0x47), Ext(0x4F)}},
      {"xterm editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {Ext(0x52), Ext(0x53), Ext(0x49), Ext(0x51)}},
      {"xterm with modifiers",
       "\x1b[1;2Q\x1b[20;5~\x1b[21;3~\x1b[1;5A",
       {Ext(0x55), Ext(0x66), Ext(0x71), Ext(0x48)}},
      {"vt220 F1-F10",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {Ext(0x3B), Ext(0x3C), Ext(0x3D), Ext(0x3E), Ext(0x3F), Ext(0x40), Ext(0x41), Ext(0x42), Ext(0x43),
        Ext(0x44)}},
      {"vt220 and rxvt home and end",
       "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {Ext(0x47), Ext(0x4F), Ext(0x47), Ext(0x4F)}},
      {"linux console F1-F10",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {Ext(0x3B), Ext(0x3C), Ext(0x3D), Ext(0x3E), Ext(0x3F), Ext(0x40), Ext(0x41), Ext(0x42), Ext(0x43),
        Ext(0x44)}},
      {"typing with Enter and both backspaces",
       "Ab\r\x7f\x08\t",
       {{'A', 0x1E}, {'b', 0x30}, {13, 0x1C}, {8, 0x0E}, {8, 0x0E}, {9, 0x0F}}},
      {"control keys", std::string("\x01\x1a\x00", 3), {{1, 0x1E}, {26, 0x2C}, {0, 0x03}}},
      {"text between keys", "x\x1b[Ay", {{'x', 0x2D}, Ext(0x48), {'y', 0x15}}},
      {"unknown sequences vanish",
       "\x1b[200~p\x1b[?1;2c\x1bOxq\x1b[[Z",
       {{'p', 0x19}, {'8', 0x09}, {'q', 0x10}}},
      {"Esc before a plain key or another Esc",
       "\x1bx\x1b\x1b[B",
       {kEscKey, {'x', 0x2D}, kEscKey, Ext(0x50)}},
      {"UTF-8 in code page 437", "\xc3\x9f\xe2\x95\x94\xc3\xa9", {{225, 0}, {201, 0}, {130, 0}}},
      {"UTF-8 outside code page 437 and broken UTF-8",
       "\xe2\x82\xac"
       "a\x80\xc3z",
       {{'a', 0x1E}, {'z', 0x2C}}},
  };
}

TEST(KeyDecoder, RecordedTerminalInput) {
  for (const Recording& r : Recordings()) EXPECT_EQ(DecodeKeys(r.bytes), r.keys) << r.terminal;
}

TEST(KeyDecoder, SameKeysWhenBytesArriveOneByOne) {
  for (const Recording& r : Recordings()) {
    KeyDecoder decoder;
    std::vector<BiosKey> keys;
    // The one-byte view ends with its iteration, so a half-received sequence has to survive in the
    // decoder's own state.
    for (char c : r.bytes)
      for (const BiosKey& key : decoder.Feed(std::string_view(&c, 1))) keys.push_back(key);
    // Anything still held counts too, so a sequence wrongly left pending shows up as a difference.
    for (const BiosKey& key : decoder.Flush()) keys.push_back(key);
    EXPECT_EQ(keys, r.keys) << r.terminal;
  }
}

TEST(KeyDecoder, LoneEscWaitsForFlush) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.Feed("\x1b").empty());
  EXPECT_TRUE(decoder.Pending());
  EXPECT_EQ(decoder.Flush(), std::vector<BiosKey>{kEscKey});
  EXPECT_FALSE(decoder.Pending());

  // A sequence cut off at the end of the input is what was typed.
  EXPECT_EQ(DecodeKeys("\x1b["), (std::vector<BiosKey>{kEscKey, {'[', 0x1A}}));
  EXPECT_EQ(DecodeKeys("\x1bO"), (std::vector<BiosKey>{kEscKey, {'O', 0x18}}));
  // ... and the next bytes after a held ESC still complete it.
  EXPECT_TRUE(decoder.Feed("\x1b[2").empty());
  // The two pieces join to ESC [ 21 ~, which is F10, scan code 0x44. The same decoder was flushed
  // above and must start afresh.
  EXPECT_EQ(decoder.Feed("1~"), std::vector<BiosKey>{Ext(0x44)});
}

TEST(KeyDecoder, EndlessSequenceIsCutOff) {
  const std::string junk = "\x1b[" + std::string(100, '1') + "~z";
  const auto keys = DecodeKeys(junk);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), (BiosKey{'z', 0x2C}));
  // Digits from the abandoned sequence may come out as text, but a character of 0 would mean the
  // junk had been taken for an extended key.
  for (const BiosKey& key : keys) EXPECT_NE(key.ch, 0);
}

}  // namespace
}  // namespace reelhouse::platform

namespace reelhouse::platform {
namespace {

// The sequences read ESC [ 27 ; modifier ; character code ~, with 3 for Alt and 5 for Ctrl. So
// 27;3;120 is Alt with 'x' (120): character 0 and the letter's own scan code 0x2D.
TEST(KeyDecoder, CharactersWithModifiersGiveTheBiosAltKeys) {
  struct Case {
    std::string bytes;
    BiosKey key;
  };
  const std::vector<Case> cases = {
      {"\x1b[27;3;120~", {0, 0x2D}},   // Alt-X
      {"\x1b[27;3;88~", {0, 0x2D}},    // Alt-Shift-X: the same key
      {"\x1b[27;3;104~", {0, 0x23}},   // Alt-H
      {"\x1b[27;3;49~", {0, 0x78}},    // Alt-1
      {"\x1b[27;3;48~", {0, 0x81}},    // Alt-0
      {"\x1b[27;3;61~", {0, 0x83}},    // Alt-=
      {"\x1b[27;5;97~", {'a', 0x1E}},  // Ctrl with a letter: the letter as it is
      {"\x1b[27;3;44~", {',', 0x33}},  // Alt with no BIOS code of its own: the character
  };
  for (const Case& c : cases) {
    // Dropping the leading ESC keeps the trace from sending a control sequence to the terminal
    // that shows it.
    SCOPED_TRACE(c.bytes.substr(1));
    EXPECT_EQ(DecodeKeys(c.bytes), std::vector<BiosKey>{c.key});
  }
}

}  // namespace
}  // namespace reelhouse::platform
