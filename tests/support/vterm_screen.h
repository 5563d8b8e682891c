#pragma once
// A terminal emulator (libvterm) that judges what a program drew on its
// terminal: feed it the bytes the program wrote, then read rows, cells,
// colours and the cursor. Rows and columns count from 1, like the PC screen.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace reelhouse::testing_support {

struct VtermCell {
  std::string text;  // the cell's characters as UTF-8 (a blank for an empty cell)
  int fg = -1;       // palette index 0-255, or -1 for the default / an RGB colour
  int bg = -1;
  bool bold = false;
  std::uint32_t fgRgb = 0;  // the colour as 0xRRGGBB, whatever its kind
  std::uint32_t bgRgb = 0;
};

class VtermScreen {
 public:
  VtermScreen(int rows, int cols);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes);
  // What the terminal answers (cursor reports and the like); the program's input.
  void SetAnswerSink(std::function<void(std::string_view)> sink) { answer_ = std::move(sink); }

  [[nodiscard]] int Rows() const { return rows_; }
  [[nodiscard]] int Cols() const { return cols_; }
  // One row as UTF-8, every column, trailing blanks kept.
  [[nodiscard]] std::string Row(int row) const;
  // One row with trailing blanks cut.
  [[nodiscard]] std::string RowTrimmed(int row) const;
  // Columns from..to of a row as UTF-8.
  [[nodiscard]] std::string Span(int row, int from, int to) const;
  // Every row, trimmed, joined with '\n'.
  [[nodiscard]] std::string Text() const;
  [[nodiscard]] bool Contains(std::string_view text) const;
  [[nodiscard]] VtermCell Cell(int row, int col) const;
  [[nodiscard]] int CursorRow() const;
  [[nodiscard]] int CursorCol() const;
  [[nodiscard]] unsigned Bells() const { return bells_; }

 private:
  static void OnOutput(const char* bytes, std::size_t length, void* user);
  static int OnBell(void* user);
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int cols_;
  unsigned bells_ = 0;
  std::function<void(std::string_view)> answer_;
};

}  // namespace reelhouse::testing_support
