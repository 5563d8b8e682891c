// The screen reelweb rebuilds from a view socket's bytes must be the door's
// own: every cell's character and attribute, and the cursor, after the
// renderer every view shares has drawn it (whole frames and changes).

#include "reelweb/node_screen.h"

#include <gtest/gtest.h>

#include "platform/terminal/cp437_utf8.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/terminal_view.h"
#include "reelweb/node_facts.h"

namespace reelhouse::reelweb {
namespace {

void ExpectSameScreen(const platform::Screen& door, const NodeScreen& web) {
  const CellGrid cells = web.Cells();
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const platform::Cell& want = door.At(column, row);
      const WebCell& got = cells[static_cast<std::size_t>((row - 1) * kColumns + column - 1)];
      std::string glyph;
      platform::AppendUtf8(got.ch, glyph);
      ASSERT_EQ(glyph, platform::Cp437ToUtf8(std::string(1, static_cast<char>(want.ch))))
          << "row " << row << " column " << column;
      ASSERT_EQ(got.attr, want.attr) << "row " << row << " column " << column;
    }
  }
  EXPECT_EQ(web.CursorAt().column, door.CursorColumn() - 1);
  EXPECT_EQ(web.CursorAt().row, door.CursorRow() - 1);
}

TEST(NodeScreen, EveryCharacterAndAttributeComesBackAsTheDoorHasIt) {
  platform::Screen door;
  // Every code page 437 byte in every attribute, bright, blinking and
  // coloured backgrounds included, over the whole screen and its last cell.
  for (int row = 1; row <= kRows; ++row)
    for (int column = 1; column <= kColumns; ++column) {
      const int n = (row - 1) * kColumns + column - 1;
      door.Put(column, row,
               platform::Cell{static_cast<std::uint8_t>(n % 256), static_cast<std::uint8_t>((n * 7) % 256)});
    }
  door.SetCursorAbsolute(17, 9);
  platform::FrameRenderer renderer;
  std::string bytes;
  renderer.Render(door, bytes);
  NodeScreen web;
  web.Feed(bytes);
  ExpectSameScreen(door, web);

  // A change drawn as only the cells that differ, fed in two pieces split
  // inside a sequence, as reads may cut it.
  const std::uint64_t before = web.Version();
  door.Put(80, 25, platform::Cell{0xDB, 0x9E});
  door.Put(1, 1, platform::Cell{'A', 0x1F});
  door.SetCursorAbsolute(80, 25);
  bytes.clear();
  renderer.Render(door, bytes);
  web.Feed(bytes.substr(0, 5));
  web.Feed(bytes.substr(5));
  ExpectSameScreen(door, web);
  EXPECT_GT(web.Version(), before);
  // Nothing drawn, nothing changed.
  const std::uint64_t settled = web.Version();
  web.Feed("");
  EXPECT_EQ(web.Version(), settled);
}

TEST(NodeFacts, TheStatusLineTellsTheCallerTimeAndMode) {
  struct Case {
    const char* line;
    NodeFacts want;
  };
  const Case cases[] = {
      {"[F2] toggle JOHN CALLER, #17                                          Time:   28.0",
       {"JOHN CALLER", "", "28.0", ""}},
      {"[F2] toggle MARY O'HARA                                    Remote Video: AVATAR",
       {"MARY O'HARA", "AVATAR", "", ""}},
      {"[F2] toggle   [F7] less time   [F8] more time   [F9] hang up   [F10] exit  -1.5",
       {"", "", "-1.5", ""}},
      {"[F2] toggle Player Name Unknown", {"", "", "", ""}},
      {"something the door printed on row 25", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    NodeFacts facts;
    ReadStatusLine(c.line, facts);
    EXPECT_EQ(facts, c.want);
  }
  // What a toggle hides is kept as last seen.
  NodeFacts facts;
  ReadStatusLine("[F2] toggle JOHN CALLER                Time:   28.0", facts);
  ReadStatusLine("[F2] toggle JOHN CALLER                Remote Video: ANSI", facts);
  EXPECT_EQ(facts, (NodeFacts{"JOHN CALLER", "ANSI", "28.0", ""}));
}

TEST(NodeFacts, TheDoingIsTheCursorsLineOrTheNearestAbove) {
  NodeScreen web;
  web.Feed("\x1b[H\x1b[2JMain menu\r\n\r\nChoose: ");
  NodeFacts facts;
  ReadFacts(web, facts);
  EXPECT_EQ(facts.doing, "Choose:");
  web.Feed("\r\n");
  ReadFacts(web, facts);
  EXPECT_EQ(facts.doing, "Choose:");
}

}  // namespace
}  // namespace reelhouse::reelweb
