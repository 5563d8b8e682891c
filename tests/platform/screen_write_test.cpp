// The window-aware writer takes runs of printing bytes at once; what it
// leaves must be what the same bytes written one by one leave: every cell,
// the cursor, the bells and the change count, in windows of every shape.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/terminal/screen.h"

namespace reelhouse::platform {
namespace {

void ExpectSame(const Screen& runs, const Screen& bytes) {
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column)
      ASSERT_EQ(runs.At(column, row), bytes.At(column, row)) << "column " << column << ", row " << row;
  EXPECT_EQ(runs.CursorColumn(), bytes.CursorColumn());
  EXPECT_EQ(runs.CursorRow(), bytes.CursorRow());
  EXPECT_EQ(runs.Bells(), bytes.Bells());
  EXPECT_EQ(runs.Version(), bytes.Version());
}

TEST(ScreenWrite, RunsLeaveWhatByteByByteLeaves) {
  struct Case {
    Rect window;
    int x, y;  // the cursor, window-relative
    std::string text;
  };
  const std::string line(78, 'x');
  const std::vector<Case> cases{
      {{1, 1, 80, 25}, 1, 25, line + "\r\n"},                // a line at the bottom scrolls
      {{1, 1, 80, 25}, 1, 25, std::string(80, 'w')},         // the last cell wraps and scrolls
      {{1, 1, 80, 25}, 75, 3, std::string(200, 'q')},        // runs across several rows
      {{10, 5, 30, 8}, 1, 4, std::string(100, 'n') + "\r"},  // a small window, its bottom scrolling
      {{10, 5, 30, 8},
       21,
       1,
       "ab\b\bc\x07"
       "d\n\ne"},                          // controls between short runs
      {{40, 2, 40, 6}, 1, 1, "vertical"},  // a window one column wide
      {{1, 24, 80, 25}, 79, 2, "end\r\nof\x07\x07 lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Screen runs, bytes;
    for (Screen* screen : {&runs, &bytes}) {
      screen->SetTextAttr(0x1E);
      screen->Window(c.window.left, c.window.top, c.window.right, c.window.bottom);
      screen->GotoXY(c.x, c.y);
    }
    runs.Write(c.text);
    for (const char ch : c.text) bytes.WriteByteIn(bytes.WindowRect(), static_cast<std::uint8_t>(ch));
    ExpectSame(runs, bytes);
  }
}

TEST(ScreenWrite, RandomTextInRandomWindowsAgrees) {
  std::mt19937 random(7);
  const std::string alphabet = "abc XYZ\r\n\b\x07\xB0\xDB";
  for (int trial = 0; trial < 300; ++trial) {
    const int left = 1 + static_cast<int>(random() % 80), top = 1 + static_cast<int>(random() % 25);
    const int right = left + static_cast<int>(random() % (81 - left));
    const int bottom = top + static_cast<int>(random() % (26 - top));
    std::string text;
    const int length = static_cast<int>(random() % 300);
    for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    Screen runs, bytes;
    for (Screen* screen : {&runs, &bytes}) {
      screen->Window(left, top, right, bottom);
      // A cursor left outside the window, as absolute moves can leave it.
      screen->SetCursorAbsolute(1 + trial % 80, 1 + trial % 25);
    }
    runs.Write(text);
    for (const char ch : text) bytes.WriteByteIn(bytes.WindowRect(), static_cast<std::uint8_t>(ch));
    SCOPED_TRACE(trial);
    ExpectSame(runs, bytes);
  }
}

TEST(ScreenWrite, AByteBelowFourteenAnywhereInALongRunActsThere) {
  // A run is scanned a word of eight bytes at a time: a control at every
  // place of the first words acts there, and a low byte that is no control
  // (or one just above 13) is shown, in a full-width window and a narrow one.
  const Rect windows[] = {{1, 1, 80, 25}, {10, 5, 30, 8}};
  for (const Rect& window : windows) {
    for (const char low : {'\r', '\n', '\b', '\x07', '\x00', '\x01', '\x0C', '\x0E', '\x0F', '\xFF'}) {
      for (std::size_t at = 0; at < 20; ++at) {
        std::string text(40, 'p');
        text[at] = low;
        text[at + 9] = low;
        SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(low))
                                        << " at " << at << ", window from column " << window.left);
        Screen runs, bytes;
        for (Screen* screen : {&runs, &bytes}) {
          screen->Window(window.left, window.top, window.right, window.bottom);
          screen->GotoXY(3, 2);
        }
        runs.Write(text);
        for (const char ch : text) bytes.WriteByteIn(bytes.WindowRect(), static_cast<std::uint8_t>(ch));
        ExpectSame(runs, bytes);
      }
    }
  }
}

TEST(ScreenScroll, MovesOnlyTheRectanglesCellsInWindowsOfEveryWidth) {
  // The screen against a plain grid scrolled by copying, through scrolls of
  // full-width and narrower rectangles in turn, each over the last's result.
  std::mt19937 random(11);
  Screen screen;
  std::vector<std::vector<Cell>> grid(kScreenRows + 1, std::vector<Cell>(kScreenColumns + 1));
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell cell{static_cast<std::uint8_t>('A' + (row * 7 + column) % 50),
                      static_cast<std::uint8_t>(row)};
      screen.Put(column, row, cell);
      grid[row][column] = cell;
    }
  for (int step = 0; step < 400; ++step) {
    const int top = 1 + static_cast<int>(random() % 25);
    const int bottom = top + static_cast<int>(random() % (26 - top));
    int left = 1, right = kScreenColumns;
    if (step % 3 == 2) {
      left = 1 + static_cast<int>(random() % 80);
      right = left + static_cast<int>(random() % (81 - left));
    }
    const auto attr = static_cast<std::uint8_t>(step);
    screen.ScrollUp(Rect{left, top, right, bottom}, attr);
    for (int row = top; row < bottom; ++row)
      for (int column = left; column <= right; ++column) grid[row][column] = grid[row + 1][column];
    for (int column = left; column <= right; ++column) grid[bottom][column] = Cell{' ', attr};
    // A write after the scroll lands in the row the screen shows there.
    screen.Put(left, bottom, Cell{'#', attr});
    grid[bottom][left] = Cell{'#', attr};
    SCOPED_TRACE(step);
    for (int row = 1; row <= kScreenRows; ++row)
      for (int column = 1; column <= kScreenColumns; ++column)
        ASSERT_EQ(screen.At(column, row), grid[row][column]) << "column " << column << ", row " << row;
  }
}

}  // namespace
}  // namespace reelhouse::platform
