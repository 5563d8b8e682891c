#pragma once
// The sysop's status line: 79 characters on row 25 of the local screen.

#include <string>

namespace reelhouse::door {

// The line as DrawStatusLine would show it now (exactly 79 characters).
[[nodiscard]] std::string StatusLineText();
// Draws it on the local screen only, in yellow on black where the emulation
// has colours; nothing in local mode.
void DrawStatusLine();

}  // namespace reelhouse::door
