#pragma once
// The page's keys as the door's keyboard reads them: the bytes a terminal
// sends for the same key press, as reelview passes them. A function key or
// other named key (the browser's key name: "F7", "ArrowUp", "Enter" …) with
// Shift, Alt or Ctrl takes xterm's modifier form; a character with Alt is
// ESC [ 27 ; 3 ; c ~ (which the door reads as the BIOS Alt key), with Ctrl
// a letter is its control code.

#include <string>
#include <string_view>

namespace reelhouse::reelweb {

struct KeyModifiers {
  bool shift = false, alt = false, ctrl = false;
};

// The bytes for a named key; empty for a name the door has no key for.
[[nodiscard]] std::string NamedKeyBytes(std::string_view name, KeyModifiers modifiers);
// The bytes for typed characters (UTF-8); with Alt or Ctrl only the first
// character counts, as one key press.
[[nodiscard]] std::string TextKeyBytes(std::string_view text, KeyModifiers modifiers);

}  // namespace reelhouse::reelweb
