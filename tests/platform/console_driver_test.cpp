#include "platform/terminal/console_driver.h"

#include <gtest/gtest.h>

#include <string>

namespace reelhouse::platform {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

class ConsoleDriverTest : public ::testing::Test {
 protected:
  Screen screen;
  ConsoleDriver driver{screen};

  [[nodiscard]] std::string Row(int row, int from = 1, int count = kScreenColumns) const {
    return screen.RowText(row).substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count));
  }
};

TEST_F(ConsoleDriverTest, DoorColourSequencesGiveTheirAttributes) {
  struct Case {
    const char* bytes;
    std::uint8_t attr;
  };
  const Case cases[] = {
      {"\x1b[00;37;01m", 0x0F},         {"\x1b[00;37;01m\x1b[44m", 0x1F},
      {"\x1b[44m\x1b[33;01;05m", 0x9E},  // no 00: the background stays
      {"\x1b[44m\x1b[00;31;05m", 0x84}, {"\x1b[00;34m", 0x01},
      {"\x1b[00;36;01m\x1b[41m", 0x4B}, {"\x1b[1;5m\x1b[m", 0x07},
      {"\x1b[47;30m\x1b[7m", 0x07},  // reverse of black on grey
      {"\x1b[33;1m\x1b[22;25m", 0x06},
  };
  for (const auto& c : cases) {
    driver.Reset();
    driver.Write(c.bytes);
    driver.Write("X");
    EXPECT_EQ(driver.Attr(), c.attr) << c.bytes + 1;
    EXPECT_EQ(screen.At(1, 1).attr, c.attr) << c.bytes + 1;
    screen.SetCursorAbsolute(1, 1);
  }
}

TEST_F(ConsoleDriverTest, AnsiCursorAndClears) {
  driver.Write("\x1b[3;5HA");
  EXPECT_EQ(screen.At(5, 3).ch, 'A');
  EXPECT_EQ(screen.CursorColumn(), 6);

  // Positions beyond the screen are clamped; missing numbers are 1.
  driver.Write("\x1b[40;99H");
  EXPECT_EQ(screen.CursorColumn(), 80);
  EXPECT_EQ(screen.CursorRow(), 25);
  driver.Write("\x1b[;7HC");
  EXPECT_EQ(screen.At(7, 1).ch, 'C');

  for (int row = 9; row <= 11; ++row) driver.Write("\x1b[" + std::to_string(row) + ";1Hxxxx");
  driver.Write("\x1b[44m\x1b[10;1H\x1b[K");
  EXPECT_EQ(Row(9, 1, 4), "xxxx");
  EXPECT_EQ(Row(10), std::string(80, ' '));
  EXPECT_EQ(screen.At(80, 10).attr, 0x17);
  EXPECT_EQ(Row(11, 1, 4), "xxxx");
  EXPECT_EQ(screen.CursorRow(), 10);

  driver.Write("\x1b[2J");
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_EQ(Row(row), std::string(80, ' ')) << row;
  EXPECT_EQ(screen.At(40, 25).attr, 0x17);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.CursorRow(), 1);
}

TEST_F(ConsoleDriverTest, SaveAndRestoreCursorAroundTheStatusLine) {
  driver.Write("\x1b[7;14Hab\x1b[s\x1b[25;1HStatus\x1b[ucd");
  EXPECT_EQ(Row(7, 14, 4), "abcd");
  EXPECT_EQ(Row(25, 1, 6), "Status");
}

TEST_F(ConsoleDriverTest, AnsiTextIgnoresTheProgramsWindowAndScrollsTheWholeScreen) {
  screen.Window(1, 1, 40, 10);
  driver.Write("\x1b[1;39H1234");
  EXPECT_EQ(Row(1, 39, 4), "1234");

  driver.Write("\x1b[1;1Htop\x1b[25;80HZ!");
  // Z filled the last cell; ! wrapped, scrolling every row up by one.
  EXPECT_EQ(Row(24, 80, 1), "Z");
  EXPECT_EQ(Row(25, 1, 1), "!");
  EXPECT_EQ(Row(1, 1, 3), std::string(3, ' '));
}

TEST_F(ConsoleDriverTest, AvatarAttributeAndCursor) {
  driver.Write(Bytes({0x16, 0x01, 0x1F, 0x16, 0x08, 0x03, 0x05}) + "A");
  EXPECT_EQ(screen.At(5, 3), (Cell{'A', 0x1F}));

  // Blink on; ^V^A drops the blink bit again.
  driver.Write(Bytes({0x16, 0x02}) + "B" + Bytes({0x16, 0x01, 0x8E}) + "C");
  EXPECT_EQ(screen.At(6, 3).attr, 0x9F);
  EXPECT_EQ(screen.At(7, 3).attr, 0x0E);

  // Up, left, down, right, clear to end of line; moves stop at the edges.
  driver.Write(Bytes({0x16, 0x03, 0x16, 0x05}) + "u" + Bytes({0x16, 0x04, 0x16, 0x04, 0x16, 0x06}) + "d");
  EXPECT_EQ(screen.At(7, 2).ch, 'u');
  EXPECT_EQ(screen.At(9, 4).ch, 'd');
  driver.Write(Bytes({0x16, 0x08, 0x01, 0x01, 0x16, 0x03, 0x16, 0x05}) + "o");
  EXPECT_EQ(screen.At(1, 1).ch, 'o');

  driver.Write(Bytes({0x16, 0x08, 0x03, 0x06, 0x16, 0x07}));
  EXPECT_EQ(Row(3, 1, 8), "    A   ");
  EXPECT_EQ(screen.CursorColumn(), 6);

  // A position outside the screen is ignored.
  driver.Write(Bytes({0x16, 0x08, 0x1A, 0x01}));
  EXPECT_EQ(screen.CursorRow(), 3);
}

TEST_F(ConsoleDriverTest, AvatarRepeatAndClearArea) {
  driver.Write(Bytes({0x19, 'x', 5}) + "|" + Bytes({0x19, 'y', 0}) + "|");
  EXPECT_EQ(Row(1, 1, 8), "xxxxx|| ");
  driver.Write(Bytes({0x16, 0x19, 0x02, 'a', 'b', 0x03}));
  EXPECT_EQ(Row(1, 8, 6), "ababab");

  for (int row = 5; row <= 10; ++row)
    driver.Write("\x1b[" + std::to_string(row) + ";1H" + std::string(80, '#'));
  // The door's window clear: corner, then clear rows 6-9, columns 3-12.
  driver.Write(Bytes({0x16, 0x08, 0x06, 0x03, 0x16, 0x0C, 0x12, 0x04, 0x0A}));
  EXPECT_EQ(Row(5, 1, 14), std::string(14, '#'));
  for (int row = 6; row <= 9; ++row) EXPECT_EQ(Row(row, 1, 14), "##" + std::string(10, ' ') + "##") << row;
  EXPECT_EQ(screen.At(3, 6).attr, 0x12);
  EXPECT_EQ(driver.Attr(), 0x12);
  EXPECT_EQ(Row(10, 1, 14), std::string(14, '#'));
  EXPECT_EQ(screen.CursorColumn(), 3);
  EXPECT_EQ(screen.CursorRow(), 6);
}

TEST_F(ConsoleDriverTest, StatusLineInWindow255LandsOnRow25AndComesBack) {
  // What the door sends when the local screen turns to AVATAR.
  driver.Write(Bytes({0x16, 0x3D, 0x52, 0x16, 0x16, 0xFF, 0x03, 0x19, 0x01, 0x19, 0x50}));
  driver.Write(Bytes({0x16, 0x08, 0x0A, 0x05}) + "Hello");
  const std::string line = "[F2] toggle " + std::string(67, '.');
  ASSERT_EQ(line.size(), 79u);
  driver.Write(Bytes({0x16, 0x17, 0xFF, 0x0C}) + line + Bytes({0x16, 0x17, 0x00}));
  driver.Write(" world");

  EXPECT_EQ(Row(25, 1, 79), line);
  EXPECT_EQ(screen.At(1, 25).attr, 0x03);
  EXPECT_EQ(screen.At(80, 25).ch, ' ');  // cleared by ^L, never written
  EXPECT_EQ(Row(10, 5, 11), "Hello world");
  EXPECT_EQ(Row(24), std::string(80, ' '));
  EXPECT_EQ(driver.SelectedWindow(), 0);
  EXPECT_EQ(driver.Attr(), 0x07);
}

TEST_F(ConsoleDriverTest, AvatarWindowConfinesTextAndPositions) {
  // Window 1: rows 5-6, columns 11-15, attribute 1Eh.
  driver.Write(Bytes({0x16, 0x16, 0x01, 0x1E, 5, 11, 6, 15, 0x16, 0x17, 0x01}));
  driver.Write("abcdefghijkl");
  // Wrapped at column 15 and scrolled the two rows of the window only.
  EXPECT_EQ(Row(5, 10, 7), " fghij ");
  EXPECT_EQ(Row(6, 10, 7), " kl    ");
  EXPECT_EQ(screen.At(11, 6).attr, 0x1E);
  // ^V^H counts from the window's corner and ignores what lies outside it.
  driver.Write(Bytes({0x16, 0x08, 0x02, 0x04}) + "Z" + Bytes({0x16, 0x08, 0x03, 0x01}));
  EXPECT_EQ(screen.At(14, 6).ch, 'Z');
  EXPECT_EQ(screen.CursorColumn(), 15);
  driver.Write("\x0c");
  EXPECT_EQ(Row(5, 11, 5), "     ");
  EXPECT_EQ(screen.CursorColumn(), 11);
  EXPECT_EQ(screen.CursorRow(), 5);

  // Undefined windows and windows off the screen are ignored.
  driver.Write(Bytes({0x16, 0x16, 0x02, 0x07, 20, 1, 26, 80, 0x16, 0x17, 0x02}));
  EXPECT_EQ(driver.SelectedWindow(), 1);
  driver.Write(Bytes({0x16, 0x17, 0x00}));
  EXPECT_EQ(driver.CurrentRect(), Rect{});
}

TEST_F(ConsoleDriverTest, InsertScrollAndDelete) {
  driver.Write("abcdef" + Bytes({0x16, 0x08, 0x01, 0x03, 0x16, 0x09}) + "XY");
  EXPECT_EQ(Row(1, 1, 8), "abXYcdef");
  driver.Write(Bytes({0x16, 0x05}) + Bytes({0x16, 0x0E}));  // insert off; delete the Y
  EXPECT_EQ(Row(1, 1, 8), "abXcdef ");

  driver.Write("\x1b[2;1Hrow2\x1b[3;1Hrow3");
  driver.Write(Bytes({0x16, 0x0B, 1, 1, 1, 3, 80}));  // scroll rows 1-3 down one
  EXPECT_EQ(Row(1, 1, 4), "    ");
  EXPECT_EQ(Row(2, 1, 4), "abXc");
  EXPECT_EQ(Row(3, 1, 4), "row2");
  driver.Write(Bytes({0x16, 0x0A, 2, 1, 1, 3, 80}));  // and up two
  EXPECT_EQ(Row(1, 1, 4), "row2");
}

TEST_F(ConsoleDriverTest, SequencesSplitAcrossWritesAndJunk) {
  const std::string stream = "\x1b[00;37;01m\x1b[44m" + Bytes({0x16, 0x08, 0x03, 0x05}) + "A" +
                             "\x1b[?25l\x1b[5;5r" + Bytes({0x16, 0x7F}) + "B\x1bxC\tD";
  Screen whole;
  ConsoleDriver wholeDriver(whole);
  wholeDriver.Write(stream);
  for (char c : stream) driver.Write(std::string_view(&c, 1));
  for (int row = 1; row <= kScreenRows; ++row) ASSERT_EQ(screen.RowText(row), whole.RowText(row)) << row;
  EXPECT_EQ(screen.At(5, 3), (Cell{'A', 0x1F}));
  // Unknown sequences vanish; ESC before another byte is dropped; the tab from
  // column 9 goes on to column 17.
  EXPECT_EQ(Row(3, 5, 14), "ABxC        D ");
}

}  // namespace
}  // namespace reelhouse::platform
