/*
 * Wraps a libvterm terminal: Feed pushes program output in, and libvterm calls back into the
 * static handlers with this object as the user pointer for answers and bells. Readers then query
 * its cell grid, turning positions that count from 1 into libvterm's, which count from 0. Row,
 * RowTrimmed, Text and Contains all rest on Span, which skips the second half of wide characters.
 * Since the object's address is registered with libvterm, it has to stay where it was built.
 */
#include "support/vterm_screen.h"

#include <vterm.h>

#include <stdexcept>

namespace reelhouse::testing_support {

namespace {

// Encodes one code point in one to four bytes, six bits to each continuation byte: 0xE9 becomes
// 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, std::uint32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// The colour comes in by value because the conversion overwrites it in place. Red 1, green 2, blue
// 3 pack to 0x010203.
std::uint32_t Rgb(const VTermScreen* screen, VTermColor colour) {
  vterm_screen_convert_color_to_rgb(screen, &colour);
  return (std::uint32_t{colour.rgb.red} << 16) | (std::uint32_t{colour.rgb.green} << 8) | colour.rgb.blue;
}

int PaletteIndex(const VTermColor& colour, bool isDefault) {
  // The default mark is kept beside the colour's type, so a default colour may also test as
  // indexed; it has to be ruled out first.
  if (isDefault || !VTERM_COLOR_IS_INDEXED(&colour)) return -1;
  return colour.indexed.idx;
}

}  // namespace

VtermScreen::VtermScreen(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VtermScreen::OnOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps a pointer to this table, not a copy, so it must outlive the terminal. One
  // static table serves all instances because the object travels as the user pointer.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.bell = &VtermScreen::OnBell;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  // The hard reset gives the screen a defined state, which libvterm requires before use.
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::OnOutput(const char* bytes, std::size_t length, void* user) {
  auto* self = static_cast<VtermScreen*>(user);
  // Without a sink the answers are dropped.
  if (self->answer_) self->answer_(std::string_view(bytes, length));
}

int VtermScreen::OnBell(void* user) {
  ++static_cast<VtermScreen*>(user)->bells_;
  return 1;
}

void VtermScreen::Feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

VtermCell VtermScreen::Cell(int row, int col) const {
  VtermCell out;
  VTermScreenCell cell{};
  // A position off the screen reads as a blank with the cell defaults: not bold, palette indexes
  // -1.
  if (row < 1 || row > rows_ || col < 1 || col > cols_ ||
      vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell) == 0) {
    out.text = " ";
    return out;
  }
  if (cell.chars[0] == 0) {
    out.text = " ";
  } else {
    // A cell may hold a base character and combining marks; a zero ends the list unless the array
    // is full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      AppendUtf8(out.text, cell.chars[i]);
  }
  out.bold = cell.attrs.bold != 0;
  out.fg = PaletteIndex(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  out.bg = PaletteIndex(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  out.fgRgb = Rgb(screen_, cell.fg);
  out.bgRgb = Rgb(screen_, cell.bg);
  return out;
}

std::string VtermScreen::Span(int row, int from, int to) const {
  std::string text;
  for (int col = from; col <= to; ++col) {
    // The left neighbour of column 5 is column 4, index 3 for libvterm, hence col - 2.
    VTermScreenCell cell{};
    // The right half of a wide character has no characters of its own.
    if (col > from && vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 2}, &cell) && cell.width == 2)
      continue;
    text += Cell(row, col).text;
  }
  return text;
}

std::string VtermScreen::Row(int row) const { return Span(row, 1, cols_); }

std::string VtermScreen::RowTrimmed(int row) const {
  std::string text = Row(row);
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string VtermScreen::Text() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) {
    if (row > 1) text += '\n';
    text += RowTrimmed(row);
  }
  return text;
}

bool VtermScreen::Contains(std::string_view text) const {
  // Rows are searched one at a time, so a text wrapped onto the next row is not found.
  for (int row = 1; row <= rows_; ++row)
    if (Row(row).find(text) != std::string::npos) return true;
  return false;
}

int VtermScreen::CursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VtermScreen::CursorCol() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

}  // namespace reelhouse::testing_support
