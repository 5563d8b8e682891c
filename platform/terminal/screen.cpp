#include "platform/terminal/screen.h"

#include <algorithm>
#include <cstring>

namespace reelhouse::platform {

namespace {

static_assert(sizeof(Cell) == 2, "a cell is its character and its attribute");

// Cells stored as their two bytes: a loop the compiler widens into vector
// stores (one of Cell values it rebuilds on the stack on every pass).
void FillCells(Cell* cells, std::size_t count, Cell cell) {
  std::uint16_t pair = 0;
  std::memcpy(&pair, &cell, sizeof pair);
  auto* bytes = reinterpret_cast<unsigned char*>(cells);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(bytes + i * sizeof pair, &pair, sizeof pair);
}

// CR, LF, BS and BEL, all below 14: one compare passes every printing byte.
constexpr std::uint32_t kControls = (1u << '\r') | (1u << '\n') | (1u << 8) | (1u << 7);
bool Control(std::uint8_t byte) { return byte < 14 && ((kControls >> byte) & 1u) != 0; }

// How many of the first `limit` bytes are shown as they are, up to the first
// control: eight at a time while none of them is below 14, as in any text.
std::size_t PrintingRun(const std::uint8_t* from, std::size_t limit) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t run = 0;
  for (; run + 8 <= limit; run += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, from + run, sizeof word);
    // Non-zero exactly when some byte of the word is below 14.
    if (((word - 14 * kOnes) & ~word & kHighBits) != 0) break;
  }
  while (run < limit && !Control(from[run])) ++run;
  return run;
}

}  // namespace

Screen::Screen() {
  cells_.fill(Cell{});
  for (int row = 0; row < kScreenRows; ++row) rows_[row] = static_cast<std::uint8_t>(row);
}

void Screen::Window(int x1, int y1, int x2, int y2) {
  // A window that does not fit the screen is ignored, as the console does.
  if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
  window_ = Rect{x1, y1, x2, y2};
  SetCursorAbsolute(x1, y1);
}

void Screen::GotoXY(int x, int y) {
  const int column = window_.left + x - 1;
  const int row = window_.top + y - 1;
  if (x < 1 || y < 1 || column > window_.right || row > window_.bottom) return;
  SetCursorAbsolute(column, row);
}

void Screen::SetCursorAbsolute(int column, int row) {
  if (column < 1 || row < 1 || column > kScreenColumns || row > kScreenRows) return;
  cursorColumn_ = column;
  cursorRow_ = row;
  ++version_;
}

void Screen::Put(int column, int row, Cell cell) {
  if (column < 1 || row < 1 || column > kScreenColumns || row > kScreenRows) return;
  cells_[Index(column, row)] = cell;
  ++version_;
}

void Screen::ScrollUp(const Rect& rect, std::uint8_t attr) {
  // Every line of output at the bottom scrolls, so this is the mirror's
  // cost: a window the width of the screen turns its rows over (the top
  // one's cells become the blank bottom row), a narrower one moves its cells.
  const int width = rect.right - rect.left + 1;
  Cell* bottom = nullptr;
  if (width == kScreenColumns) {
    const std::uint8_t top = rows_[rect.top - 1];
    std::copy(rows_.begin() + rect.top, rows_.begin() + rect.bottom, rows_.begin() + (rect.top - 1));
    rows_[rect.bottom - 1] = top;
    bottom = &cells_[static_cast<std::size_t>(top) * kScreenColumns];
  } else {
    for (int row = rect.top; row < rect.bottom; ++row)
      std::copy_n(&cells_[Index(rect.left, row + 1)], width, &cells_[Index(rect.left, row)]);
    bottom = &cells_[Index(rect.left, rect.bottom)];
  }
  FillCells(bottom, static_cast<std::size_t>(width), Cell{' ', attr});
  ++version_;
}

void Screen::Fill(const Rect& rect, Cell cell) {
  if (rect.right >= rect.left) {
    for (int row = rect.top; row <= rect.bottom; ++row)
      FillCells(&cells_[Index(rect.left, row)], static_cast<std::size_t>(rect.right - rect.left + 1), cell);
  }
  ++version_;
}

void Screen::WriteByteIn(const Rect& rect, std::uint8_t byte, std::uint8_t attr) {
  // Keep the cursor inside the rectangle before acting, as the writer assumes.
  if (cursorColumn_ < rect.left || cursorColumn_ > rect.right || cursorRow_ < rect.top ||
      cursorRow_ > rect.bottom) {
    cursorColumn_ = rect.left;
    cursorRow_ = rect.top;
  }
  auto lineFeed = [&] {
    if (cursorRow_ < rect.bottom) {
      ++cursorRow_;
    } else {
      ScrollUp(rect, attr);
    }
  };
  switch (byte) {
    case '\r':
      cursorColumn_ = rect.left;
      break;
    case '\n':
      lineFeed();
      break;
    case 8:
      if (cursorColumn_ > rect.left) --cursorColumn_;
      break;
    case 7:
      ++bells_;
      break;
    default:
      cells_[Index(cursorColumn_, cursorRow_)] = Cell{byte, attr};
      if (cursorColumn_ < rect.right) {
        ++cursorColumn_;
      } else {
        cursorColumn_ = rect.left;
        lineFeed();
      }
      break;
  }
  ++version_;
}

void Screen::Write(std::string_view text) {
  const Rect& rect = window_;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    const bool inside = cursorColumn_ >= rect.left && cursorColumn_ <= rect.right && cursorRow_ >= rect.top &&
                        cursorRow_ <= rect.bottom;
    if (inside && (byte == '\r' || byte == '\n')) {
      // The end of every line, here as WriteByteIn takes it.
      if (byte == '\r') {
        cursorColumn_ = rect.left;
      } else if (cursorRow_ < rect.bottom) {
        ++cursorRow_;
      } else {
        ScrollUp(rect, attr_);
      }
      ++version_;
      ++at;
      continue;
    }
    if (Control(byte) || !inside) {
      WriteByteIn(rect, byte, attr_);
      ++at;
      continue;
    }
    // A run of printing bytes up to the window's right edge goes in at once,
    // exactly as byte by byte: the last one there wraps to the next line.
    // This is every character the mirror shows: the run is found eight
    // bytes at a time, and stored in a loop the compiler can widen.
    const std::size_t room = static_cast<std::size_t>(rect.right - cursorColumn_ + 1);
    const std::size_t limit = std::min(room, text.size() - at);
    const auto* from = reinterpret_cast<const std::uint8_t*>(text.data() + at);
    const std::size_t run = PrintingRun(from, limit);
    Cell* cells = &cells_[Index(cursorColumn_, cursorRow_)];
    const std::uint8_t attr = attr_;
    for (std::size_t i = 0; i < run; ++i) cells[i] = Cell{from[i], attr};
    version_ += run;
    at += run;
    if (run == room) {
      cursorColumn_ = rect.left;
      if (cursorRow_ < rect.bottom) {
        ++cursorRow_;
      } else {
        ScrollUp(rect, attr_);
      }
    } else {
      cursorColumn_ += static_cast<int>(run);
    }
  }
}

void Screen::ClrScr() {
  Fill(window_, Cell{' ', attr_});
  SetCursorAbsolute(window_.left, window_.top);
}

void Screen::ClrEol() { Fill(Rect{cursorColumn_, cursorRow_, window_.right, cursorRow_}, Cell{' ', attr_}); }

std::string Screen::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column)
    text.push_back(static_cast<char>(cells_[Index(column, row)].ch));
  return text;
}

namespace {
// Code page 437, bytes 0-31 as their display glyphs and 127-255.
constexpr char32_t kLow[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                               0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                               0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                               0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char32_t kHigh[129] = {
    0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF,
    0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1,
    0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593,
    0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
    0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264,
    0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
}  // namespace

char32_t Cp437ToUnicode(std::uint8_t byte) {
  if (byte < 32) return kLow[byte];
  if (byte < 127) return byte;
  return kHigh[byte - 127];
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const char32_t u = Cp437ToUnicode(static_cast<std::uint8_t>(c));
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

}  // namespace reelhouse::platform
