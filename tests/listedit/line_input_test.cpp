// The editor's own line input and number reading on the console.

#include <gtest/gtest.h>

#include "listedit/editor_console.h"
#include "listedit_fixture.h"

namespace reelhouse::listedit::testing {
namespace {

struct LineInput : ::testing::Test {
  platform::Screen screen;
  ScriptKeyboard keys;
  int presents = 0;
  EditorConsole io{screen, keys, [this] { ++presents; }};
};

TEST_F(LineInput, EchoesEditsAndMovesToTheNextLine) {
  screen.GotoXY(5, 3);
  keys.Type("abX\bc");
  keys.Key({0, 0x48});  // an arrow key is not text
  keys.Type("\x01\r");  // nor is a control character
  EXPECT_EQ(ReadConsoleLine(io), "abc");
  EXPECT_EQ(Trimmed(screen, 3), "    abc");
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.CursorRow(), 4);
  EXPECT_GT(presents, 0);  // the screen is shown before each wait
}

TEST_F(LineInput, EscapeDeletesTheWholeLineAndItsEcho) {
  keys.Type("junk words\x1bok\x7f!\r");  // DEL works as Backspace
  EXPECT_EQ(ReadConsoleLine(io), "o!");
  EXPECT_EQ(Trimmed(screen, 1), "o!");
}

TEST_F(LineInput, BackspaceCrossesBackOverAWrappedEcho) {
  screen.Window(11, 5, 20, 8);  // ten columns
  keys.Type("abcdefghijkl\b\b\b\r");
  EXPECT_EQ(ReadConsoleLine(io), "abcdefghi");
  EXPECT_EQ(Cells(screen, 5, 11, 20), "abcdefghi ");
  EXPECT_EQ(Cells(screen, 6, 11, 20), "          ");
  EXPECT_EQ(screen.CursorRow(), 6);  // Enter from the end of the first row
}

TEST_F(LineInput, HoldsAtMost126Characters) {
  keys.Type(std::string(130, 'x') + "\r");
  EXPECT_EQ(ReadConsoleLine(io), std::string(126, 'x'));
  // 126 echoed characters: one full row and 46 more.
  EXPECT_EQ(Trimmed(screen, 2), std::string(46, 'x'));
}

TEST(ParseNumberWord, TakesTheFirstWordAsAWholeNumber) {
  struct Case {
    std::string line;
    bool blank;
    std::optional<std::int32_t> value;
  };
  const Case cases[] = {
      {"", true, std::nullopt},
      {"  \t ", true, std::nullopt},
      {"300", false, 300},
      {"  12 and the rest", false, 12},
      {"-1", false, -1},
      {"+7", false, 7},
      {"2147483647", false, 2147483647},
      {"-2147483648", false, INT32_MIN},
      {"2147483648", false, std::nullopt},
      {"99999999999999999999", false, std::nullopt},
      {"12abc", false, std::nullopt},
      {"abc", false, std::nullopt},
      {"-", false, std::nullopt},
      {"1.5", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const NumberWord word = ParseNumberWord(c.line);
    EXPECT_EQ(word.blank, c.blank) << '"' << c.line << '"';
    EXPECT_EQ(word.value, c.value) << '"' << c.line << '"';
  }
}

TEST_F(LineInput, WholeNumberSkipsBlankLines) {
  keys.Type("\r   \r 42 x\r");
  EXPECT_EQ(ReadWholeNumber(io), 42);
  EXPECT_TRUE(keys.Empty());
  EXPECT_EQ(screen.CursorRow(), 4);  // each answer line moved down one
}

}  // namespace
}  // namespace reelhouse::listedit::testing
