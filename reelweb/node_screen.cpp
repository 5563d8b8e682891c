/*
 * Runs a libvterm terminal and translates its cells into PC characters and attribute bytes. Feed
 * pushes bytes in; libvterm then calls ScreenCallbacks, which mark the screen changed, and Feed
 * turns that mark into one step of the version. Cells, CursorAt and RowText read libvterm's
 * present state on demand, so no second copy of the grid has to be kept in step.
 */
#include "reelweb/node_screen.h"

#include <vterm.h>

#include <stdexcept>

#include "platform/terminal/cp437_utf8.h"

namespace reelhouse::reelweb {

namespace {

// ANSI colour order (red first) to the PC's (blue first); the map is its own inverse.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Default, RGB and indexed colours from 16 up become the fallback. For the rest the low three bits
// are remapped and the bright bit kept: index 9 maps 1 to 4 and adds 8, giving 12.
std::uint8_t PcColour(const VTermColor& colour, std::uint8_t fallback) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour) ||
      !VTERM_COLOR_IS_INDEXED(&colour))
    return fallback;
  const std::uint8_t index = colour.indexed.idx;
  if (index >= 16) return fallback;
  return static_cast<std::uint8_t>(kAnsiToPc[index & 7] | (index & 8));
}

}  // namespace

// libvterm's calls back into the screen: any damage or cursor move is a change.
struct ScreenCallbacks {
  static int OnDamage(VTermRect, void* user) {
    static_cast<NodeScreen*>(user)->changed_ = true;
    return 1;
  }
  static int OnMoveCursor(VTermPos, VTermPos, int, void* user) {
    static_cast<NodeScreen*>(user)->changed_ = true;
    return 1;
  }
  static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<NodeScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      self->cursorVisible_ = value->boolean != 0;
      self->changed_ = true;
    }
    return 1;
  }
};

NodeScreen::NodeScreen() {
  vt_ = vterm_new(kRows, kColumns);
  if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer to this table, so it must outlive every screen. One table serves
  // them all because the object itself travels as the user pointer.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.damage = &ScreenCallbacks::OnDamage;
    c.movecursor = &ScreenCallbacks::OnMoveCursor;
    c.settermprop = &ScreenCallbacks::OnTermProp;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // The screen must be reset before use. Any change the reset reports is cleared by the first
  // Feed, so the version starts at 0.
  vterm_screen_reset(screen_, 1);
}

// The screen belongs to the VTerm and is freed with it.
NodeScreen::~NodeScreen() { vterm_free(vt_); }

void NodeScreen::Feed(std::string_view bytes) {
  changed_ = false;
  vterm_input_write(vt_, bytes.data(), bytes.size());
  // Damage libvterm is still holding back must be reported before changed_ is read. However many
  // callbacks ran, the version rises by one at most.
  vterm_screen_flush_damage(screen_);
  if (changed_) ++version_;
}

CellGrid NodeScreen::Cells() const {
  CellGrid grid;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      VTermScreenCell cell{};
      WebCell& out = grid[static_cast<std::size_t>(row * kColumns + column)];
      if (vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell) == 0) continue;
      // A cell that was never written or was erased holds 0, which has to be drawn as a blank.
      out.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
      std::uint8_t fg = PcColour(cell.fg, 0x07);
      // The background has only three bits, since the top bit of the attribute byte means blink.
      std::uint8_t bg = PcColour(cell.bg, 0x00) & 0x07;
      // Brightness stays with the foreground while the colours swap: 0x07 becomes 0x70, and 0x1E
      // becomes 0x69.
      if (cell.attrs.reverse) {
        const std::uint8_t swapped = fg & 0x07;
        fg = static_cast<std::uint8_t>((fg & 0x08) | bg);
        bg = swapped;
      }
      out.attr = static_cast<std::uint8_t>(fg | (bg << 4) | (cell.attrs.blink ? 0x80 : 0));
    }
  }
  return grid;
}

Cursor NodeScreen::CursorAt() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return Cursor{pos.col, pos.row, cursorVisible_};
}

std::string NodeScreen::RowText(int row) const {
  std::string text;
  for (int column = 0; column < kColumns; ++column) {
    VTermScreenCell cell{};
    if (vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell) == 0) continue;
    platform::AppendUtf8(cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]), text);
  }
  // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace reelhouse::reelweb
