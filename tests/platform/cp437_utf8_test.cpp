/*
 * Checks the two converters between code page 437 and UTF-8: one takes what a door sends, the
 * other what a caller types. Both append to a string the test owns and carry an unfinished
 * sequence from one Put to the next. The larger tables are therefore run with the input cut in two
 * at every position, and the output must not change. The upper half of the code page is also
 * compared with iconv's table.
 */
#include "platform/terminal/cp437_utf8.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace reelhouse::platform {
namespace {

std::string Encode(std::string_view door, bool avatar = false) {
  Cp437ToUtf8Stream stream;
  stream.SetAvatar(avatar);
  std::string out;
  stream.Put(door, out);
  return out;
}

std::string Decode(std::string_view caller) {
  Utf8ToCp437Stream stream;
  std::string out;
  stream.Put(caller, out);
  return out;
}

// The C library's own code page 437 table, as a second opinion on ours.
std::string LibraryUtf8(std::uint8_t byte) {
  // A failed open or conversion comes back as an empty string, which the caller asserts against,
  // so a missing CP437 table fails the test instead of matching by accident.
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  char in = static_cast<char>(byte);
  char out[8];
  char* inp = &in;
  char* outp = out;
  std::size_t inLeft = 1, outLeft = sizeof out;
  const std::size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return {};
  // iconv moves outp past what it wrote and adds no terminator, so the result is the range from
  // out to outp.
  return std::string(out, outp);
}

TEST(Cp437Utf8, UpperHalfMatchesTheLibraryAndComesBack) {
  // The counter is an int because a one-byte counter could never pass 0xFF and the loop would not
  // end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const std::string utf8 = Encode(std::string(1, static_cast<char>(b)));
    const std::string library = LibraryUtf8(static_cast<std::uint8_t>(b));
    ASSERT_FALSE(library.empty());
    EXPECT_EQ(utf8, library);
    EXPECT_EQ(Decode(utf8), std::string(1, static_cast<char>(b)));
  }
}

TEST(Cp437Utf8, ControlsStayControlsAndTheRestAreGlyphs) {
  // The explicit length is needed because the first byte is NUL; without it the string would be
  // empty.
  const std::string controls("\x00\x07\x08\x09\x0A\x0C\x0D", 7);
  EXPECT_EQ(Encode(controls), controls);
  struct Case {
    std::string door, shown;
  };
  // AVATAR is off here, so 16h and 19h are shown as glyphs; with it on they begin commands.
  const std::vector<Case> cases{
      {"\x10", "►"},
      {"\xC4\xC4\x10 ", "──► "},
      {"\x01\x02", "☺☻"},
      {"\x0B\x0E", "♂♫"},
      {"\x16\x19", "▬↓"},
      {"\x1A\x1F", "→▼"},
      {"\x7F", "⌂"},
      {"version 1.00\xE1", "version 1.00ß"},
      {"\xC9\xCD\xBB\xBA\xB0", "╔═╗║░"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.door), c.shown) << c.shown;
}

// Each stream is cut at every position: the result never depends on where
// one send ends and the next begins.
TEST(Cp437Utf8, EscapeSequencesPassAndAClearHomes) {
  struct Case {
    const char* name;
    std::string door, shown;
    bool avatar = false;
  };
  // Only a clear with the number 2 gains a cursor home; 0J, 22J and 2K pass unchanged. In the
  // AVATAR case 16 08 05 10 keeps its 10h as a column, while the 10h after the finished repeat 19
  // C4 05 becomes ►.
  const std::vector<Case> cases{
      {"clear", "\x1B[2J\xC9", "\x1B[2J\x1B[H╔"},
      {"clear of part of the screen", "\x1B[0J\x1B[22J\x1B[2K", "\x1B[0J\x1B[22J\x1B[2K"},
      {"colour and position", "\x1B[00;31;01m\x1B[12;1H\xB0", "\x1B[00;31;01m\x1B[12;1H░"},
      {"two-byte escape",
       "\x1B"
       "7\x10",
       "\x1B"
       "7►"},
      {"sequence broken by a character", "\x1B[\xC9", "\x1B[╔"},
      {"AVATAR with numbers that look like glyphs",
       "\x16\x01\x1F\x16\x08\x05\x10\x16\x0C\x07\x18\x50\x16\x02\xDB\x19\xC4\x05\x10",
       "\x16\x01\x1F\x16\x08\x05\x10\x16\x0C\x07\x18\x50\x16\x02█\x19\xC4\x05►", true},
      {"ANSI clear in an AVATAR session", "\x1B[2J\x16\x01\x07", "\x1B[2J\x1B[H\x16\x01\x07", true},
  };
  for (const Case& c : cases) {
    // Cuts at 0 and at the full size make one of the two Puts empty, which must be harmless too.
    for (std::size_t cut = 0; cut <= c.door.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      Cp437ToUtf8Stream stream;
      stream.SetAvatar(c.avatar);
      std::string out;
      stream.Put(std::string_view(c.door).substr(0, cut), out);
      stream.Put(std::string_view(c.door).substr(cut), out);
      EXPECT_EQ(out, c.shown);
    }
  }
}

TEST(Cp437Utf8, ResetForgetsASequenceBegun) {
  Cp437ToUtf8Stream stream;
  std::string out;
  stream.Put("\x1B[", out);
  stream.Reset();
  out.clear();
  // Had the ESC [ been remembered, this would complete a clear and add a cursor home after it.
  stream.Put("2J", out);
  EXPECT_EQ(out, "2J");
}

TEST(Utf8Cp437, WhatTheCallerTypesWhereverTheReadsSplit) {
  struct Case {
    const char* name;
    std::string caller, door;
  };
  // Literals are split before a letter such as b because a hex escape would otherwise swallow it.
  // ☺ and ⌂ are dropped although the other stream produces them, so those glyphs do not make the
  // round trip.
  const std::vector<Case> cases{
      {"ASCII and a key's sequence", "ab\x1B[A\r\x7F", "ab\x1B[A\r\x7F"},
      {"letters and box drawing", "ß░é╔ÇÿÑ", "\xE1\xB0\x82\xC9\x80\x98\xA5"},
      {"no-break space", "\xC2\xA0", "\xFF"},
      {"unmappable characters dropped", "a€b😀c☺d⌂e", "abcde"},
      {"overlong forms dropped",
       "a\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF"
       "b",
       "ab"},
      {"surrogates and beyond U+10FFFF dropped",
       "a\xED\xA0\x80\xF4\x90\x80\x80\xF5\x80"
       "b",
       "ab"},
      {"stray continuation bytes dropped",
       "a\x80\xBF"
       "b",
       "ab"},
      {"a character cut short by ESC", "\xC3\x1B[B", "\x1B[B"},
      {"a character cut short by another", "\xE2\x96\xC3\x9F", "\xE1"},
      {"C1 controls are not characters of the door",
       "\xC2\x9B"
       "A",
       "A"},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.caller.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      Utf8ToCp437Stream stream;
      std::string out;
      stream.Put(std::string_view(c.caller).substr(0, cut), out);
      stream.Put(std::string_view(c.caller).substr(cut), out);
      EXPECT_EQ(out, c.door);
      // Dropped and malformed characters must not leave bytes waiting either.
      EXPECT_FALSE(stream.Pending());
    }
  }
}

TEST(Utf8Cp437, PendingWhileACharacterWaitsForItsLastByte) {
  Utf8ToCp437Stream stream;
  std::string out;
  // E2 96 91 is ░, B0h in the code page; nothing may come out before the third byte.
  stream.Put("\xE2\x96", out);
  EXPECT_TRUE(stream.Pending());
  EXPECT_EQ(out, "");
  stream.Put("\x91", out);
  EXPECT_FALSE(stream.Pending());
  EXPECT_EQ(out, "\xB0");
}

}  // namespace
}  // namespace reelhouse::platform
