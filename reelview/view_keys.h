#pragma once
// What reelview does with the sysop's typing: keys go to the door as the
// terminal sends them, Alt with a character (ESC and the character, as
// terminals send it) as ESC [ 27 ; 3 ; c ~ so the door cannot take it for
// Esc and a key; Ctrl-] starts a command of reelview's own: q detaches,
// Ctrl-] sends Ctrl-] itself, anything else is dropped.

#include <string>
#include <string_view>

namespace reelhouse::reelview {

inline constexpr char kCommandKey = 0x1D;  // Ctrl-]

class ViewKeys {
 public:
  // The bytes for the door from what the terminal gave in one read.
  std::string Feed(std::string_view typed);
  [[nodiscard]] bool Detach() const { return detach_; }

 private:
  bool command_ = false;
  bool detach_ = false;
};

}  // namespace reelhouse::reelview
