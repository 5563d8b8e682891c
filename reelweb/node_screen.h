#pragma once
// A node's local screen as reelweb holds it: the bytes a view socket sends
// (the door's frames, code page 437 already as UTF-8) fed to a terminal
// emulator of 80x25 cells, read back as characters and PC attribute bytes
// (foreground, background, blink) so the page draws the door's own colours.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace reelhouse::reelweb {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

struct WebCell {
  char32_t ch = U' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const WebCell&, const WebCell&) = default;
};

using CellGrid = std::array<WebCell, kColumns * kRows>;

struct Cursor {
  int column = 0, row = 0;  // from 0
  bool visible = true;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

class NodeScreen {
 public:
  NodeScreen();
  ~NodeScreen();
  NodeScreen(const NodeScreen&) = delete;
  NodeScreen& operator=(const NodeScreen&) = delete;

  void Feed(std::string_view bytes);
  // The cells as they stand now.
  [[nodiscard]] CellGrid Cells() const;
  [[nodiscard]] Cursor CursorAt() const;
  // One row (from 0) as UTF-8 with its trailing blanks cut.
  [[nodiscard]] std::string RowText(int row) const;
  // Counts every Feed that changed a cell or the cursor.
  [[nodiscard]] std::uint64_t Version() const { return version_; }

 private:
  friend struct ScreenCallbacks;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursorVisible_ = true;
  bool changed_ = false;
  std::uint64_t version_ = 0;
};

}  // namespace reelhouse::reelweb
