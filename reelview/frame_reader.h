#pragma once
// The door's frames read back into a screen: a view socket sends the bytes
// that take an 80x25 terminal from frame to frame (platform/terminal/terminal_view.h:
// cursor positions, SGR colours, code page 437 as UTF-8, clears). reelview
// keeps the screen they describe and draws it anew for its own terminal,
// whatever that terminal's size. A sequence or character split between
// reads is taken whole.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/screen.h"

namespace reelhouse::reelview {

class FrameReader {
 public:
  void Feed(std::string_view bytes, platform::Screen& screen);

 private:
  void Glyph(platform::Screen& screen);
  void Sequence(char final, platform::Screen& screen);

  enum class State : std::uint8_t { kText, kEscape, kCsi };
  State state_ = State::kText;
  std::string params_;  // of the CSI sequence so far
  std::string glyph_;   // a UTF-8 character so far
  std::size_t glyphLength_ = 0;
  int column_ = 1, row_ = 1;
  std::uint8_t attr_ = 0x07;
};

}  // namespace reelhouse::reelview
