/*
 * Checks how cursor position reports are picked out of a caller's keystrokes, and how two such
 * reports decide the caller's character set. The reader tests feed bytes one at a time and compare
 * both outcomes, the reports found and the keys passed on. The decision tests use ready-made
 * positions, so neither part needs a terminal.
 */
#include "platform/terminal/charset_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelhouse::platform {
namespace {

struct Read {
  std::vector<CursorPosition> reports;
  std::string keys;
};

// Release hands over the bytes still held at the end: without it the cut-off case would lose Esc
// [7; from its keys.
Read ReadAll(std::string_view caller) {
  CursorReportReader reader;
  Read read;
  for (const char c : caller) {
    if (auto report = reader.Put(static_cast<std::uint8_t>(c), read.keys)) read.reports.push_back(*report);
  }
  reader.Release(read.keys);
  return read;
}

TEST(CursorReportReader, ReportsTakenOutKeysKeptInOrder) {
  struct Case {
    const char* name;
    std::string caller;
    std::vector<CursorPosition> reports;
    std::string keys;
  };
  // What fails to form a report must come out as keys, byte for byte and in its place: a missing
  // number, a zero row, a third number or a ? each rules it out.
  const std::vector<Case> cases{
      {"two reports", "\x1B[5;1R\x1B[5;3R", {{5, 1}, {5, 3}}, ""},
      {"keys around and between", "d\x1B[24;1Rx\x1B[24;80R\r", {{24, 1}, {24, 80}}, "dx\r"},
      {"arrow keys and a lone Esc", "\x1B[A\x1B\x1BOP\x1B[1;5A", {}, "\x1B[A\x1B\x1BOP\x1B[1;5A"},
      {"an Esc just before a report", "\x1B\x1B[2;2R", {{2, 2}}, "\x1B"},
      {"not reports",
       "\x1B[R\x1B[5R\x1B[;5R\x1B[5;R\x1B[0;1R\x1B[1;2;3R\x1B[?1;2R",
       {},
       "\x1B[R\x1B[5R\x1B[;5R\x1B[5;R\x1B[0;1R\x1B[1;2;3R\x1B[?1;2R"},
      {"too long to be one", "\x1B[123456789012;1R", {}, "\x1B[123456789012;1R"},
      {"a report cut off at the end", "k\x1B[7;", {}, "k\x1B[7;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ReadAll(c.caller);
    EXPECT_EQ(read.reports, c.reports);
    EXPECT_EQ(read.keys, c.keys);
  }
}

// Esc, [ and 9 could still begin a report, so keys stays empty; x rules that out and all four
// bytes come out at once.
TEST(CursorReportReader, HoldsOnlyWhileAReportMayBeComing) {
  CursorReportReader reader;
  std::string keys;
  EXPECT_FALSE(reader.Put('\x1B', keys));
  EXPECT_TRUE(reader.Holding());
  EXPECT_FALSE(reader.Put('[', keys));
  EXPECT_FALSE(reader.Put('9', keys));
  EXPECT_TRUE(reader.Holding());
  EXPECT_EQ(keys, "");
  EXPECT_FALSE(reader.Put('x', keys));
  EXPECT_FALSE(reader.Holding());
  EXPECT_EQ(keys, "\x1B[9x");
}

TEST(DecideCallerCharset, FromTheProbesAdvance) {
  using P = std::optional<CursorPosition>;
  struct Case {
    P before, after;
    CallerCharset decided;
  };
  // An advance of one or two columns on the same row means UTF-8. From column 79 of an 80-column
  // row, three glyphs end at column 2 of the next, so the advance cannot be read from the columns
  // alone.
  const std::vector<Case> cases{
      {CursorPosition{3, 1}, CursorPosition{3, 3}, CallerCharset::Utf8},    // wide, as UTF-8 draws it
      {CursorPosition{3, 1}, CursorPosition{3, 2}, CallerCharset::Utf8},    // a terminal without wide glyphs
      {CursorPosition{3, 1}, CursorPosition{3, 4}, CallerCharset::Cp437},   // three bytes, three glyphs
      {CursorPosition{3, 1}, CursorPosition{3, 1}, CallerCharset::Cp437},   // drew nothing
      {CursorPosition{3, 79}, CursorPosition{4, 2}, CallerCharset::Cp437},  // wrapped: unknown
      {CursorPosition{3, 5}, CursorPosition{3, 1}, CallerCharset::Cp437},
      {std::nullopt, CursorPosition{3, 3}, CallerCharset::Cp437},
      {CursorPosition{3, 1}, std::nullopt, CallerCharset::Cp437},
      {std::nullopt, std::nullopt, CallerCharset::Cp437},
  };
  for (const Case& c : cases) EXPECT_EQ(DecideCallerCharset(c.before, c.after), c.decided);
}

TEST(ParseCallerCharset, TheThreeValuesInAnyCase) {
  EXPECT_EQ(ParseCallerCharset("cp437"), CallerCharset::Cp437);
  EXPECT_EQ(ParseCallerCharset("UTF8"), CallerCharset::Utf8);
  EXPECT_EQ(ParseCallerCharset("utf-8"), CallerCharset::Utf8);
  EXPECT_EQ(ParseCallerCharset("Auto"), CallerCharset::Auto);
  // Empty or unknown text gives nullopt, not a default set.
  EXPECT_EQ(ParseCallerCharset(""), std::nullopt);
  EXPECT_EQ(ParseCallerCharset("latin1"), std::nullopt);
}

}  // namespace
}  // namespace reelhouse::platform
