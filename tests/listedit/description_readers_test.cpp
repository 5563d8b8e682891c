// The description texts: a DIZ, FILES.BBS and DESCRIPT.ION to at most three
// lines of at most 40 code page 437 characters.
#include "listedit/description_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelhouse::listedit {
namespace {

// Checks how raw description bytes become catalogue text, all in memory and without files. ReadDiz
// judges whether a DIZ is text and shapes it at once, while the two list readers return names with
// their text, its lines joined by line feeds, which ShapeDescription cuts to size afterwards. The
// parameterised cases exercise that shaping alone; the tests behind them cover each reader's own
// syntax and the conversion from UTF-8.
struct ShapeCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

// gtest calls this to print a parameter, so a failure shows the case's name and not its bytes. It
// is found through the argument's type and has to stay in the same namespace as ShapeCase.
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

class Shape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shape, ToThreeLinesOfFortyCharacters) {
  const Description got = ShapeDescription(GetParam().text);
  std::vector<std::string> expected = GetParam().lines;
  // Pads with empty strings to three lines, so a case that lists fewer also checks that the
  // remaining lines are empty.
  expected.resize(kDescriptionLines);
  EXPECT_EQ(std::vector<std::string>(got.lines.begin(), got.lines.end()), expected);
  for (const std::string& line : got.lines) EXPECT_LE(line.size(), kDescriptionWidth) << line;
}

// Cutting at a word: "A long description of the program that" has 38 characters, and " goes" would
// make 43, so "goes" starts the second line. A 50-letter word is cut at 40 and its last 10 letters
// share the next line with " end". Of 200 a's, 120 fit and the rest is dropped. A line of nothing
// but box characters or dashes goes, but a frame around words stays. Some literals are split
// because a hex escape would swallow a following letter such as b.
INSTANTIATE_TEST_SUITE_P(
    Cases, Shape,
    ::testing::Values(
        ShapeCase{"short lines kept as lines",
                  "Quick editor\r\nversion 3.0\r\nShareware\r\n",
                  {"Quick editor", "version 3.0", "Shareware"}},
        ShapeCase{"only three lines", "one\ntwo\nthree\nfour\n", {"one", "two", "three"}},
        ShapeCase{"long line cut at word boundaries",
                  "A long description of the program that goes on well past forty characters",
                  {"A long description of the program that", "goes on well past forty characters"}},
        ShapeCase{"exactly forty stays whole", std::string(40, 'x') + "\r\ny", {std::string(40, 'x'), "y"}},
        ShapeCase{"a word longer than a line is cut",
                  std::string(50, 'w') + " end",
                  {std::string(40, 'w'), std::string(10, 'w') + " end"}},
        ShapeCase{"wrapping stops at the third line",
                  std::string(200, 'a'),
                  {std::string(40, 'a'), std::string(40, 'a'), std::string(40, 'a')}},
        ShapeCase{"ANSI colour and cursor codes dropped",
                  "\x1b[1;33mBright\x1b[0m game\r\n\x1b[2J\x1b[10;20HSecond",
                  {"Bright game", "Second"}},
        ShapeCase{"PCBoard colour codes dropped", "@X1FBlue@X07 text", {"Blue text"}},
        ShapeCase{"control characters dropped, tab a blank",
                  "a\x01\x02"
                  "b\tc\x07\x7f",
                  {"ab c"}},
        ShapeCase{"borders and empty lines left out",
                  "\xC9\xCD\xCD\xCD\xBB\r\n\r\n  ---------  \r\n\xBA Game \xBA\r\n",
                  {"\xBA Game \xBA"}},
        ShapeCase{"code page 437 letters kept", "Caf\x82 cr\x8Ame", {"Caf\x82 cr\x8Ame"}},
        ShapeCase{"Ctrl-Z ends the text", "Kept\r\n\x1aSAUCE00 after the end", {"Kept"}},
        ShapeCase{"lone CR, lone LF and LF CR", "a\rb\nc\n\rd", {"a", "b", "c"}},
        ShapeCase{"blanks trimmed", "   centred   ", {"centred"}},
        ShapeCase{"an escape at the very end", "text\x1b[", {"text"}}, ShapeCase{"nothing", "", {}}));

TEST(ReadDiz, BinaryGarbageIsNotText) {
  std::string garbage;
  // 37 is odd, so 512 bytes run through all 256 values twice, NUL and the other control bytes
  // included.
  for (int i = 0; i < 512; ++i) garbage.push_back(static_cast<char>((i * 37 + 11) % 256));
  const DizReading reading = ReadDiz(garbage);
  EXPECT_FALSE(reading.text);
  EXPECT_TRUE(reading.description.empty());
  // Mostly control bytes without a NUL is not text either.
  EXPECT_FALSE(ReadDiz(std::string(100, '\x03') + "text").text);
  // An ANSI DIZ is text; so is what lies before a Ctrl-Z, whatever follows.
  EXPECT_TRUE(ReadDiz("\x1b[1;31mRed\x1b[0m\r\n").text);
  // The NULs need the explicit length. They lie behind the Ctrl-Z, so they must not count when the
  // text is judged.
  const DizReading sauce = ReadDiz(std::string("Art pack\r\n\x1a") + std::string(128, '\0'));
  EXPECT_TRUE(sauce.text);
  EXPECT_EQ(sauce.description.lines[0], "Art pack");
}

// The bytes are converted only if they are well-formed UTF-8 throughout. A character that has no
// code page 437 byte becomes one question mark, however many bytes it took. In the frame example
// 0xC9 would open a two-byte sequence, but 0xCD cannot continue it, so the text is kept as it
// stands.
TEST(ReadDiz, UnicodeTextBecomesCodePage437) {
  // "Café – naïve ½" in UTF-8: the dash has no code page 437 byte.
  EXPECT_EQ(ReadDiz("Caf\xC3\xA9 \xE2\x80\x93 na\xC3\xAFve \xC2\xBD\r\n").description.lines[0],
            "Caf\x82 ? na\x8Bve \xAB");
  // Code page 437 text stays as it is, though some of its bytes could begin UTF-8.
  EXPECT_EQ(ReadDiz("\xC9\xCD Caf\x82 \xCD\xBB").description.lines[0], "\xC9\xCD Caf\x82 \xCD\xBB");
  // An overlong form or a surrogate is no UTF-8: the bytes are code page 437.
  EXPECT_EQ(ReadDiz("A\xC0\xAF \xED\xA0\x80").description.lines[0], "A\xC0\xAF \xED\xA0\x80");
  // The list reader converts in the same way: the two bytes of the u umlaut become 0x81.
  const auto listed = ReadFilesBbs("CAFE.ZIP  Men\xC3\xBC\r\n");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].text, "Men\x81");
}

TEST(ReadFilesBbs, NamesDescriptionsAndContinuationLines) {
  // An indented line continues the entry above it, and a leading bar is removed. The empty line
  // breaks that link, so the indented line behind it belongs to no entry and is dropped. Ctrl-Z
  // ends the list before AFTER.ZIP.
  const auto entries = ReadFilesBbs(
      "tetris.zip   Falling blocks game.\r\n"
      "             EGA and VGA.\r\n"
      "              | Freeware.\r\n"
      "QEDIT30.ZIP  A long line of description that the catalogue will have to wrap onto more lines\r\n"
      "\r\n"
      "    not a continuation after an empty line\r\n"
      "NODESC.TXT\r\n"
      "TAB.ZIP\tTabbed description\r\n"
      "\x1a"
      "AFTER.ZIP    after the end of the text\r\n");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "TETRIS.ZIP");
  EXPECT_EQ(entries[0].text, "Falling blocks game.\nEGA and VGA.\nFreeware.");
  EXPECT_EQ(entries[1].name, "QEDIT30.ZIP");
  // The reader leaves a long line whole and the wrapping comes later. The second line ends at 37
  // characters, because " lines" would make 43.
  EXPECT_EQ(ShapeDescription(entries[1].text).lines[1], "catalogue will have to wrap onto more");
  EXPECT_EQ(entries[2].name, "NODESC.TXT");
  // A name without a description is still an entry, with empty text.
  EXPECT_EQ(entries[2].text, "");
  EXPECT_EQ(entries[3].name, "TAB.ZIP");
  EXPECT_EQ(entries[3].text, "Tabbed description");
}

TEST(ReadDescriptIon, PlainAndQuotedNamesAndItsMarks) {
  // A backslash and n in a description stand for a line break, and the 0x04 mark ends the text, so
  // the byte behind it is dropped. The unclosed quote and the line of blanks give no entry. Lines
  // may end with LF or CR LF.
  const auto entries = ReadDescriptIon(
      "chess.arj Chess against the computer\n"
      "\"long name.zip\" Quoted name\r\n"
      "TWO.ZIP First line\\nSecond line\x04\xC2\n"
      "\"unclosed.zip description\n"
      "   \n"
      "BARE.TXT\n");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "CHESS.ARJ");
  EXPECT_EQ(entries[0].text, "Chess against the computer");
  // The quotes let a blank into the name. The reader does not judge whether it is a DOS name; it
  // just upper-cases it.
  EXPECT_EQ(entries[1].name, "LONG NAME.ZIP");
  EXPECT_EQ(entries[1].text, "Quoted name");
  EXPECT_EQ(entries[2].name, "TWO.ZIP");
  EXPECT_EQ(entries[2].text, "First line\nSecond line");
  EXPECT_EQ(entries[3].name, "BARE.TXT");
  EXPECT_EQ(entries[3].text, "");
}

}  // namespace
}  // namespace reelhouse::listedit
