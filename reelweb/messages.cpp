/*
 * Builds the JSON messages for the page and parses the lines the page sends back. The builders
 * join their objects as plain text, passing ids, facts and cell characters through JsonString so
 * that none can break out of its quotes. ScreenMessage sends whole rows, either all of them or
 * those that differ from an earlier grid its caller supplies; nothing is remembered here between
 * calls. ParsePageMessage goes the other way and yields nothing for a line it cannot read in full.
 */
#include "reelweb/messages.h"

#include <cstdio>

#include "platform/terminal/cp437_utf8.h"

namespace reelhouse::reelweb {

namespace {

// The high digit comes first and a leading zero is kept, so 0x07 gives "07" and two digits stand
// for each cell.
void AppendHex(std::string& out, std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

bool SameRow(const CellGrid& a, const CellGrid& b, int row) {
  for (int column = 0; column < kColumns; ++column) {
    const auto i = static_cast<std::size_t>(row * kColumns + column);
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// "-" and an empty word both mean no modifiers. Letters may come in any order or repeat, but one
// unknown letter rejects the whole word.
std::optional<KeyModifiers> Modifiers(std::string_view word) {
  KeyModifiers m;
  if (word == "-") return m;
  for (const char c : word) {
    if (c == 's')
      m.shift = true;
    else if (c == 'a')
      m.alt = true;
    else if (c == 'c')
      m.ctrl = true;
    else
      return std::nullopt;
  }
  return m;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would pass
    // the test below 0x20. Compared unsigned, they are copied through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string NodesMessage(const std::vector<NodeEntry>& nodes) {
  std::string out = R"({"t":"nodes","nodes":[)";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeEntry& node = nodes[i];
    if (i > 0) out.push_back(',');
    out += "{\"id\":" + JsonString(node.id) + ",\"caller\":" + JsonString(node.facts.caller) +
           ",\"mode\":" + JsonString(node.facts.mode) + ",\"left\":" + JsonString(node.facts.timeLeft) +
           ",\"doing\":" + JsonString(node.facts.doing) + "}";
  }
  out += "]}";
  return out;
}

// With `before` given and no row changed, the result still carries an empty rows list and the
// cursor, which is how a bare cursor move reaches the page.
std::string ScreenMessage(std::string_view id, const CellGrid& cells, const CellGrid* before, Cursor cursor) {
  std::string out =
      R"({"t":"screen","id":)" + JsonString(id) + ",\"full\":" + (before ? "false" : "true") + ",\"rows\":[";
  bool first = true;
  for (int row = 0; row < kRows; ++row) {
    if (before != nullptr && SameRow(cells, *before, row)) continue;
    if (!first) out.push_back(',');
    // The comma depends on whether a row has been written, not on the row number, because row 0
    // may have been skipped.
    first = false;
    std::string text, attrs;
    for (int column = 0; column < kColumns; ++column) {
      const WebCell& cell = cells[static_cast<std::size_t>(row * kColumns + column)];
      platform::AppendUtf8(cell.ch, text);
      AppendHex(attrs, cell.attr);
    }
    out += "[" + std::to_string(row) + "," + JsonString(text) + ",\"" + attrs + "\"]";
  }
  out += "],\"cursor\":[" + std::to_string(cursor.column) + "," + std::to_string(cursor.row) + "," +
         (cursor.visible ? "true" : "false") + "]}";
  return out;
}

std::string GoneMessage(std::string_view id) { return R"({"t":"gone","id":)" + JsonString(id) + "}"; }

std::string KeyboardMessage(std::string_view id, bool taken) {
  return R"({"t":"keyboard","id":)" + JsonString(id) + ",\"taken\":" + (taken ? "true" : "false") + "}";
}

// Only the first space after each leading word splits, so the characters of a text message may
// contain or be spaces: "text -  " with two spaces at its end types one blank. "key sa F7" gives
// the name "F7" with shift and alt. A key's name is not checked here; NamedKeyBytes returns
// nothing for one it does not know.
std::optional<PageMessage> ParsePageMessage(std::string_view line) {
  const auto space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  if (word == "watch") return PageMessage{PageMessage::Kind::Watch, std::string(rest), false, {}};
  if (word == "take") {
    if (rest != "1" && rest != "0") return std::nullopt;
    return PageMessage{PageMessage::Kind::Take, {}, rest == "1", {}};
  }
  if (word != "key" && word != "text") return std::nullopt;
  const auto split = rest.find(' ');
  // A missing second space or nothing after it is refused, so Key and Text messages have a
  // non-empty argument.
  if (split == std::string_view::npos || split + 1 >= rest.size()) return std::nullopt;
  const auto modifiers = Modifiers(rest.substr(0, split));
  if (!modifiers) return std::nullopt;
  return PageMessage{word == "key" ? PageMessage::Kind::Key : PageMessage::Kind::Text,
                     std::string(rest.substr(split + 1)), false, *modifiers};
}

}  // namespace reelhouse::reelweb
