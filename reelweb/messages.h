#pragma once
// What reelweb and its page say to each other over the stream.
//
// To the page, one JSON object a message:
//   {"t":"nodes","nodes":[{"id","caller","mode","left","doing"}…]}
//   {"t":"screen","id":…,"full":true|false,"rows":[[row,"80 characters","160 hex digits"]…],
//    "cursor":[column,row,visible]}  rows and columns from 0, one attribute byte a cell
//   {"t":"gone","id":…}               the watched node has ended
//   {"t":"keyboard","id":…,"taken":true|false}
// From the page, one line a message, a word first:
//   watch ID          show that node's screen (nothing: none)
//   take 1|0          take the keyboard of the watched node, or give it back
//   key MODS NAME     a named key ("F7", "ArrowUp" …); MODS is "-" or letters of "sac"
//   text MODS CHARS   typed characters, as UTF-8

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reelweb/node_facts.h"
#include "reelweb/node_screen.h"
#include "reelweb/web_keys.h"

namespace reelhouse::reelweb {

[[nodiscard]] std::string JsonString(std::string_view text);

struct NodeEntry {
  std::string id;
  NodeFacts facts;
};
[[nodiscard]] std::string NodesMessage(const std::vector<NodeEntry>& nodes);

// The rows that differ from `before` (every row when before is null) and the cursor.
[[nodiscard]] std::string ScreenMessage(std::string_view id, const CellGrid& cells, const CellGrid* before,
                                        Cursor cursor);
[[nodiscard]] std::string GoneMessage(std::string_view id);
[[nodiscard]] std::string KeyboardMessage(std::string_view id, bool taken);

struct PageMessage {
  enum class Kind { Watch, Take, Key, Text } kind;
  std::string argument;  // the node, the key's name or the characters
  bool on = false;       // take
  KeyModifiers modifiers;
};
// Nothing for a message that is not one of these.
[[nodiscard]] std::optional<PageMessage> ParsePageMessage(std::string_view line);

}  // namespace reelhouse::reelweb
