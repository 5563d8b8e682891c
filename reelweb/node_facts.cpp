/*
 * Picks the caller, mode, time left and current activity out of a screen's text. ReadFacts hands
 * the bottom row to ReadStatusLine, then looks upward from the cursor for the activity. The same
 * NodeFacts should be passed in each time, since one status line shows only some of the facts and
 * the others stay as they were.
 */
#include "reelweb/node_facts.h"

namespace reelhouse::reelweb {

namespace {

constexpr std::string_view kToggle = "[F2] toggle ";
constexpr std::string_view kKeysLine = "[F2] toggle   [F7]";
constexpr std::string_view kVideo = " Remote Video: ";
constexpr std::string_view kTime = "Time: ";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

void ReadStatusLine(std::string_view line, NodeFacts& facts) {
  // This line also begins with kToggle, so it has to be tested first or its minutes would not be
  // read.
  if (line.substr(0, kKeysLine.size()) == kKeysLine) {
    // The function keys' line ends with the minutes left.
    const std::string_view trimmed = Trim(line);
    const auto space = trimmed.find_last_of(' ');
    if (space != std::string_view::npos) facts.timeLeft = std::string(trimmed.substr(space + 1));
    return;
  }
  if (line.substr(0, kToggle.size()) != kToggle) return;
  std::string_view rest = line.substr(kToggle.size());
  // The last label on the line counts, and it is cut off before the name is read.
  if (const auto at = rest.rfind(kVideo); at != std::string_view::npos) {
    facts.mode = std::string(Trim(rest.substr(at + kVideo.size())));
    rest = rest.substr(0, at);
  } else if (const auto time = rest.rfind(kTime); time != std::string_view::npos) {
    facts.timeLeft = std::string(Trim(rest.substr(time + kTime.size())));
    rest = rest.substr(0, time);
  }
  // The name runs to the caller's extra (", …") or to the blanks after it.
  std::size_t end = rest.find(", ");
  // npos is the largest size, so min picks whichever mark was found, or the whole text if neither
  // was. "CALLER ONE, extra  Time: 42" gives the time "42" and the name "CALLER ONE".
  end = std::min(end, rest.find("  "));
  const std::string_view name = Trim(rest.substr(0, end));
  if (!name.empty() && name != "Player Name Unknown") facts.caller = std::string(name);
}

// The search starts no lower than row 23, so the status line in row 24 is not taken for the
// activity. Unlike the other facts, doing is replaced each time and becomes empty when the rows
// searched are blank.
void ReadFacts(const NodeScreen& screen, NodeFacts& facts) {
  ReadStatusLine(screen.RowText(kRows - 1), facts);
  const Cursor cursor = screen.CursorAt();
  std::string doing;
  // The cursor's line, or the nearest written line above it.
  for (int row = std::min(cursor.row, kRows - 2); row >= 0 && doing.empty(); --row)
    doing = std::string(Trim(screen.RowText(row)));
  facts.doing = doing;
}

}  // namespace reelhouse::reelweb
