#pragma once
// What the node list says of a node, read off its screen as the sysop would:
// the status line names the caller and, as F2 turns it, the time left or the
// caller's display mode; the line the cursor is on says what the door is
// asking the caller. A fact the status line does not show at the moment
// keeps the value last seen.

#include <string>
#include <string_view>

#include "reelweb/node_screen.h"

namespace reelhouse::reelweb {

struct NodeFacts {
  std::string caller;    // empty until the status line has named one
  std::string mode;      // "ANSI", "AVATAR", "ASCII" …
  std::string timeLeft;  // minutes, as the status line gives them
  std::string doing;     // the text on the cursor's line
  friend bool operator==(const NodeFacts&, const NodeFacts&) = default;
};

// Takes what the status line (row 25, as text) shows now into facts.
void ReadStatusLine(std::string_view line, NodeFacts& facts);
// Everything the screen shows now, over what was known before.
void ReadFacts(const NodeScreen& screen, NodeFacts& facts);

}  // namespace reelhouse::reelweb
