// The stream's messages: a frame carries only the rows that changed, and
// the page's lines are read strictly.

#include "reelweb/messages.h"

#include <gtest/gtest.h>

namespace reelhouse::reelweb {
namespace {

// The search resumes one character past each match rather than past its end, so overlapping
// matches count too. The frame test below uses it to count the separators between rows, which
// makes n rows show up as n - 1.
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Messages, AFrameCarriesTheChangedRowsOnly) {
  CellGrid before{};
  CellGrid after = before;
  // Cells are indexed row by row from zero, so this is row 3, column 5. The cursor passed below
  // gives its column first, as {5, 3}.
  after[3 * kColumns + 5] = WebCell{U'\u2592', 0x9E};
  after[24 * kColumns] = WebCell{U'"', 0x0E};
  const std::string diff = ScreenMessage("NODE1", after, &before, Cursor{5, 3, true});
  EXPECT_EQ(CountOf(diff, "],["), 1) << diff;  // two rows
  // A changed row is sent from its first column, not from the changed cell: the five untouched
  // cells before column 5 come out as blanks.
  EXPECT_NE(diff.find("[3,\"     \u2592"), std::string::npos) << diff;
  EXPECT_NE(diff.find("[24,\"\\\""), std::string::npos) << diff;
  // Attributes travel as two hex digits a cell: five untouched cells at 07, then 9e for column 5,
  // then 07 again.
  EXPECT_NE(diff.find("07070707079e07"), std::string::npos) << diff;
  EXPECT_NE(diff.find(R"("full":false)"), std::string::npos);
  EXPECT_NE(diff.find(R"("cursor":[5,3,true])"), std::string::npos);
  const std::string same = ScreenMessage("NODE1", after, &after, Cursor{0, 0, false});
  EXPECT_NE(same.find(R"("rows":[])"), std::string::npos) << same;
  // With no earlier grid to compare against, every row is sent, hence kRows - 1 separators.
  const std::string full = ScreenMessage("NODE1", after, nullptr, Cursor{});
  EXPECT_EQ(CountOf(full, "],["), kRows - 1);
  EXPECT_EQ(JsonString("a\"\\\x01\n"), "\"a\\\"\\\\\\u0001\\u000a\"");
}

TEST(Messages, ThePagesLines) {
  struct Case {
    const char* line;
    bool valid;
    PageMessage::Kind kind;
    std::string argument;
    bool on, shift, alt, ctrl;
  };
  using K = PageMessage::Kind;
  // The second word of key and text lines holds the modifiers, "-" for none, and cannot be left
  // out: "key F7" is refused. Text after it keeps its inner blanks but may not be empty, while
  // watch may come without a node.
  const Case cases[] = {
      {"watch NODE1", true, K::Watch, "NODE1", false, false, false, false},
      {"watch", true, K::Watch, "", false, false, false, false},
      {"take 1", true, K::Take, "", true, false, false, false},
      {"take 0", true, K::Take, "", false, false, false, false},
      {"take yes", false, K::Take, "", false, false, false, false},
      {"key - F7", true, K::Key, "F7", false, false, false, false},
      {"key sac F1", true, K::Key, "F1", false, true, true, true},
      {"text a x", true, K::Text, "x", false, false, true, false},
      {"text - hello world", true, K::Text, "hello world", false, false, false, false},
      {"text - ", false, K::Text, "", false, false, false, false},
      {"key z F7", false, K::Key, "", false, false, false, false},
      {"key F7", false, K::Key, "", false, false, false, false},
      {"type - x", false, K::Text, "", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto message = ParsePageMessage(c.line);
    ASSERT_EQ(message.has_value(), c.valid);
    // A refused line has no message to look at, so the remaining fields of those cases are never
    // compared.
    if (!message) continue;
    EXPECT_EQ(message->kind, c.kind);
    EXPECT_EQ(message->argument, c.argument);
    EXPECT_EQ(message->on, c.on);
    EXPECT_EQ(message->modifiers.shift, c.shift);
    EXPECT_EQ(message->modifiers.alt, c.alt);
    EXPECT_EQ(message->modifiers.ctrl, c.ctrl);
  }
}

}  // namespace
}  // namespace reelhouse::reelweb
