#include "reelview/view_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelhouse::reelview {
namespace {

TEST(ViewKeys, TypingAndTerminalSequencesPassAltKeysAreSpelledOut) {
  struct Case {
    std::string typed, sent;
  };
  const std::vector<Case> cases = {
      {"abc\r", "abc\r"},
      {"\x1bOS", "\x1bOS"},         // F4 (SS3) as it is
      {"\x1b[21~", "\x1b[21~"},     // F10 (CSI) as it is
      {"\x1bx", "\x1b[27;3;120~"},  // Alt-X
      {"\x1b"
       "1",
       "\x1b[27;3;49~"},             // Alt-1
      {"\x1b", "\x1b"},              // Esc alone
      {"\x1b\x1b[B", "\x1b\x1b[B"},  // Esc, then Down
      {"\x1b ", "\x1b "},            // Esc and a blank: no Alt key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ViewKeys keys;
    EXPECT_EQ(keys.Feed(c.typed), c.sent);
    EXPECT_FALSE(keys.Detach());
  }
}

TEST(ViewKeys, CtrlBracketStartsACommandEvenAcrossReads) {
  ViewKeys keys;
  EXPECT_EQ(keys.Feed("a\x1d"), "a");
  EXPECT_EQ(keys.Feed("\x1d"), "\x1d");  // Ctrl-] twice: Ctrl-] itself
  EXPECT_EQ(keys.Feed("\x1dzb"), "b");   // an unknown command is dropped
  EXPECT_FALSE(keys.Detach());
  EXPECT_EQ(keys.Feed("c\x1dqd"), "c");  // q detaches; nothing after it goes
  EXPECT_TRUE(keys.Detach());
}

}  // namespace
}  // namespace reelhouse::reelview
