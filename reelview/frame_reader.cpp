/*
 * Plays a terminal's byte stream onto a Screen, one byte at a time, through three states. Text
 * bytes gather in glyph_ until a whole UTF-8 character can be put at the current cell. ESC [
 * starts a sequence whose parameters gather in params_ until its final byte moves the cursor,
 * clears or sets the colour. Position, colour and half-read input stay in the object between
 * calls, so one reader must get a stream's bytes in order.
 */
#include "reelview/frame_reader.h"

#include <algorithm>
#include <map>
#include <vector>

namespace reelhouse::reelview {

namespace {

using platform::kScreenColumns;
using platform::kScreenRows;

// ANSI colour numbers 0-7 back to PC colours.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Each code page 437 character's UTF-8, back to its byte.
const std::map<std::string, std::uint8_t>& Glyphs() {
  // Built on the first call and kept; emplace never overwrites, so if two bytes shared a UTF-8
  // form the lower one would stand.
  static const std::map<std::string, std::uint8_t> glyphs = [] {
    std::map<std::string, std::uint8_t> g;
    for (int b = 0; b < 256; ++b)
      g.emplace(platform::Cp437ToUtf8(std::string(1, static_cast<char>(b))), static_cast<std::uint8_t>(b));
    return g;
  }();
  return glyphs;
}

std::vector<int> Numbers(const std::string& params) {
  // The leading 0 means numbers[0] exists even for empty parameters; "12;40" gives {12, 40} and
  // ";5" gives {0, 5}.
  std::vector<int> numbers{0};
  for (const char c : params) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      numbers.back() = numbers.back() * 10 + (c - '0');
    }
  }
  return numbers;
}

std::size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A stray continuation byte is looked up alone at once instead of holding back the text after
  // it.
  return 1;
}

}  // namespace

void FrameReader::Feed(std::string_view bytes, platform::Screen& screen) {
  for (const char c : bytes) {
    switch (state_) {
      case State::kText:
        if (c == '\x1b') {
          state_ = State::kEscape;
          // Bytes of a character cut short by ESC are dropped, or they would join the next text.
          glyph_.clear();
          break;
        }
        if (glyph_.empty()) glyphLength_ = Utf8Length(static_cast<unsigned char>(c));
        glyph_.push_back(c);
        if (glyph_.size() >= glyphLength_) Glyph(screen);
        break;
      case State::kEscape:
        // After ESC, any byte but '[' is swallowed and text goes on.
        state_ = c == '[' ? State::kCsi : State::kText;
        params_.clear();
        break;
      case State::kCsi:
        // Digits, ';' and '?' lie below 0x40, so they gather as parameters.
        if (c >= 0x40 && c <= 0x7E) {
          Sequence(c, screen);
          state_ = State::kText;
        } else {
          params_.push_back(c);
        }
        break;
    }
  }
}

void FrameReader::Glyph(platform::Screen& screen) {
  const auto found = Glyphs().find(glyph_);
  glyph_.clear();
  if (found == Glyphs().end()) return;
  screen.Put(column_, row_, platform::Cell{found->second, attr_});
  // Line wrap is off on the door's terminal: the last column is written over.
  if (column_ < kScreenColumns) ++column_;
}

void FrameReader::Sequence(char final, platform::Screen& screen) {
  if (!params_.empty() && params_[0] == '?') return;  // wrap and the cursor's showing
  const std::vector<int> numbers = Numbers(params_);
  switch (final) {
    case 'H':
      // Zero and absent both mean 1, and too large a number stops at the edge: "30;100" lands on
      // row 25, column 80 of an 80x25 screen.
      row_ = std::clamp(numbers[0] == 0 ? 1 : numbers[0], 1, kScreenRows);
      column_ = std::clamp(numbers.size() > 1 && numbers[1] > 0 ? numbers[1] : 1, 1, kScreenColumns);
      screen.SetCursorAbsolute(column_, row_);
      break;
    case 'J':
      if (numbers[0] == 2) screen.Fill(platform::Rect{}, platform::Cell{' ', 0x07});
      break;
    case 'm': {
      // Starts from 0x07 and not from attr_, so nothing carries over from an earlier 'm'.
      // "5;34;47" goes 0x87, 0x81, 0xF1.
      std::uint8_t attr = 0x07;
      for (const int n : numbers) {
        if (n == 0) {
          attr = 0x07;
        } else if (n >= 30 && n <= 37) {
          attr = static_cast<std::uint8_t>((attr & 0xF0) | kAnsiToPc[n - 30]);
        } else if (n >= 90 && n <= 97) {
          attr = static_cast<std::uint8_t>((attr & 0xF0) | 0x08 | kAnsiToPc[n - 90]);
        } else if (n >= 40 && n <= 47) {
          // The mask 0x8F keeps bit 7 and the foreground and replaces only the background bits.
          attr = static_cast<std::uint8_t>((attr & 0x8F) | kAnsiToPc[n - 40] << 4);
        } else if (n == 5) {
          attr = static_cast<std::uint8_t>(attr | 0x80);
        }
      }
      attr_ = attr;
      break;
    }
    default:
      break;
  }
}

}  // namespace reelhouse::reelview
