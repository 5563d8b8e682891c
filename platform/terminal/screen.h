#pragma once
// The local text screen: 80x25 cells of (character, attribute) with a cursor,
// a text window and a current attribute, following the DOS text-window rules:
// writes wrap at the window's right edge and scroll the window at its bottom;
// a cursor position outside the window, or a window that does not fit the
// screen, is ignored. Characters are code page 437 bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace reelhouse::platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Rect {  // 1-based, inclusive
  int left = 1, top = 1, right = kScreenColumns, bottom = kScreenRows;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class Screen {
 public:
  Screen();

  // Window and cursor, in the console's window-relative terms.
  void Window(int x1, int y1, int x2, int y2);
  [[nodiscard]] Rect WindowRect() const { return window_; }
  void SetWindowRect(const Rect& rect) { Window(rect.left, rect.top, rect.right, rect.bottom); }
  void GotoXY(int x, int y);
  [[nodiscard]] int WhereX() const { return cursorColumn_ - window_.left + 1; }
  [[nodiscard]] int WhereY() const { return cursorRow_ - window_.top + 1; }

  // Attribute.
  void SetTextAttr(std::uint8_t attr) { attr_ = attr; }
  [[nodiscard]] std::uint8_t TextAttr() const { return attr_; }
  void TextColor(std::uint8_t colour) { attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (colour & 0x8F)); }
  void TextBackground(std::uint8_t colour) {
    attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((colour & 7) << 4));
  }

  // Window-aware writer: CR, LF, BS and BEL act, every other byte is shown.
  void Write(std::string_view text);
  void ClrScr();
  void ClrEol();

  // Absolute access for the console driver and for readers of the screen.
  [[nodiscard]] int CursorColumn() const { return cursorColumn_; }  // 1-based, absolute
  [[nodiscard]] int CursorRow() const { return cursorRow_; }
  void SetCursorAbsolute(int column, int row);
  [[nodiscard]] const Cell& At(int column, int row) const { return cells_[Index(column, row)]; }
  void Put(int column, int row, Cell cell);
  // Scrolls the rows of a rectangle up by one, blanking the bottom row with attr.
  void ScrollUp(const Rect& rect, std::uint8_t attr);
  void Fill(const Rect& rect, Cell cell);
  // Writes one byte at the cursor within a rectangle, with wrap and scroll.
  void WriteByteIn(const Rect& rect, std::uint8_t byte) { WriteByteIn(rect, byte, attr_); }
  // The same in an attribute of the caller's own, as a console driver keeps one.
  void WriteByteIn(const Rect& rect, std::uint8_t byte, std::uint8_t attr);

  // The characters of one row (1-based) as code page 437 bytes.
  [[nodiscard]] std::string RowText(int row) const;
  [[nodiscard]] unsigned Bells() const { return bells_; }
  // Goes up whenever a cell or the cursor changes, so a viewer redraws only then.
  [[nodiscard]] std::uint64_t Version() const { return version_; }

 private:
  [[nodiscard]] int Index(int column, int row) const {
    return rows_[row - 1] * kScreenColumns + (column - 1);
  }
  std::array<Cell, kScreenColumns * kScreenRows> cells_{};
  // Where each screen row's cells lie in cells_: a scroll of the full width
  // moves these, not the window's cells.
  std::array<std::uint8_t, kScreenRows> rows_{};
  Rect window_{};
  int cursorColumn_ = 1;
  int cursorRow_ = 1;
  std::uint8_t attr_ = 0x07;
  unsigned bells_ = 0;
  std::uint64_t version_ = 0;
};

// Code page 437 to Unicode, for drawing the screen on a terminal.
[[nodiscard]] char32_t Cp437ToUnicode(std::uint8_t byte);
[[nodiscard]] std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace reelhouse::platform
