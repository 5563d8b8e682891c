// The sysop's function keys, straight and through a waiting read.
#include "door/runtime/sysop_keys.h"

#include <algorithm>
#include <string>

#include "door/runtime/door_random.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "platform/host/clock.h"
#include "support/fake_clock.h"
#include "terminal_fixture.h"

namespace reelhouse::door {
namespace {

// Presses the sysop's function keys by passing scan codes to SysopKey, or by queuing one for
// DoorReadKey, then checks the runtime record, local row 25 and the caller's bytes in sent. SetUp
// puts a known caller on the line with the local screen mirroring it; tests needing another mode
// change the record afterwards. Keys that end the program do so by throwing ProgramEnd, which
// ExitCode turns into a number, so a key that merely returned would give -1.
class SysopKeysTest : public testing::DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    Remote();
    Runtime().CallerName = "Ann";
    Runtime().CallerNameKnown = true;
  }
  void TearDown() override {
    // The F9 test installs a clock that lives in its own body, so the pointer is dropped before
    // the base teardown runs.
    platform::SetClock(nullptr);
    DoorFixture::TearDown();
  }
  // Columns 68 to 79, just wide enough for the 12 characters of "Time:   11.0".
  std::string StatusTail() { return Screen().RowText(25).substr(67, 12); }
};

TEST_F(SysopKeysTest, F2CyclesTheStatusLineContents) {
  Runtime().TimeLimitKnown = true;
  Runtime().TicksLeft = 10 * 1092;
  Runtime().LinkDescription = " Internal Comm Active";
  // The mode starts at 1, so four presses go 1, 0, 2, 3 and back to 1. The text of each mode ends
  // in column 79, hence the comparison from the right.
  const std::uint8_t order[] = {0, 2, 3, 1};
  const char* tails[] = {"exit  10.0", "Comm Active", "Video: ANSI", "Time:   10.0"};
  for (int i = 0; i < 4; ++i) {
    SysopKey(kScanF2);
    EXPECT_EQ(Runtime().StatusLineMode, order[i]);
    const std::string row = Screen().RowText(25).substr(0, 79);
    const std::string tail = tails[i];
    EXPECT_EQ(row.substr(79 - tail.size()), tail) << i;
  }
  // The loop left mode 1, where a caller's session would go on to 0; in local mode the press
  // leaves it alone.
  Runtime().LocalMode = true;
  SysopKey(kScanF2);
  EXPECT_EQ(Runtime().StatusLineMode, 1);
}

TEST_F(SysopKeysTest, F7AndF8ChangeAKnownTimeLimit) {
  const std::int32_t start = 10 * 1092;
  Runtime().TicksLeft = start;
  // One F7 against two F8 would leave a net minute if the keys worked, so the presses can't cancel
  // out unseen.
  SysopKey(kScanF7);
  SysopKey(kScanF8);
  SysopKey(kScanF8);
  EXPECT_EQ(Runtime().TicksLeft.load(), start);  // no time limit: nothing changes
  EXPECT_EQ(Screen().RowText(25), std::string(80, ' '));

  Runtime().TimeLimitKnown = true;
  // A minute is 1092 ticks: 10920 falls to 9828, shown as 9.0, and two F8 raise it to 12012, shown
  // as 11.0.
  SysopKey(kScanF7);
  EXPECT_EQ(Runtime().TicksLeft.load(), start - 1092);
  EXPECT_EQ(StatusTail(), "Time:    9.0");
  SysopKey(kScanF8);
  SysopKey(kScanF8);
  EXPECT_EQ(Runtime().TicksLeft.load(), start + 1092);
  EXPECT_EQ(StatusTail(), "Time:   11.0");

  // In another mode the line shows the old minutes until its next drawing.
  Runtime().StatusLineMode = 0;
  SysopKey(kScanF7);
  EXPECT_EQ(Runtime().TicksLeft.load(), start);
  EXPECT_EQ(StatusTail(), "Time:   11.0");
}

TEST_F(SysopKeysTest, F9SendsLineNoiseThenHangsUp) {
  testing_support::FakeClock clock;
  platform::SetClock(&clock);
  std::size_t shortest = 99, longest = 0;
  std::uint8_t lowest = 255, highest = 0;
  for (std::uint16_t trial = 0; trial < 300; ++trial) {
    // The hang-up flag of the last trial must go, or the check below could pass on it. Afresh
    // leaves sent alone, so Clear has to follow.
    Afresh();
    RemoteOnly();
    Clear();
    clock.now = {static_cast<std::uint16_t>(trial / 60), static_cast<std::uint16_t>(trial % 60), 7, 3};
    SeedDoorRandom();
    ASSERT_EQ(ExitCode([] { SysopKey(kScanF9); }), 0);
    ASSERT_TRUE(Runtime().HungUp);
    ASSERT_GE(sent.size(), 2u);
    ASSERT_EQ(sent.back(), '\a');
    const std::string noise = sent.substr(0, sent.size() - 1);
    ASSERT_GE(noise.size(), 8u);
    ASSERT_LE(noise.size(), 22u);
    shortest = std::min(shortest, noise.size());
    longest = std::max(longest, noise.size());
    for (const char c : noise) {
      // Where char is signed, bytes above 127 would compare as negative numbers.
      const auto b = static_cast<std::uint8_t>(c);
      ASSERT_GE(b, 33);
      ASSERT_LE(b, 254);
      lowest = std::min(lowest, b);
      highest = std::max(highest, b);
    }
  }
  // Both ends of each range are reached.
  EXPECT_EQ(shortest, 8u);
  EXPECT_EQ(longest, 22u);
  EXPECT_EQ(lowest, 33);
  EXPECT_EQ(highest, 254);
}

TEST_F(SysopKeysTest, F9InLocalModeJustEnds) {
  Runtime().LocalMode = true;
  EXPECT_EQ(ExitCode([] { SysopKey(kScanF9); }), 0);
  EXPECT_EQ(sent, "");
  EXPECT_FALSE(Runtime().HungUp);
}

TEST_F(SysopKeysTest, F10SaysGoodbyeWhileTheDoorWaits) {
  // A window smaller than the screen would be cleared row by row; the expected single clear shows
  // that F10 widens it first.
  Runtime().WindowTop = 5;
  Runtime().WindowBottom = 10;
  keys.push_back({0, kScanF10});
  EXPECT_EQ(ExitCode([] { (void)DoorReadKey(); }), 0);
  EXPECT_EQ(sent,
            "\x1B[1;1H\x1B[2J"
            "The SysOp has terminated this program.\r\n"
            "Please standby as control returns to the BBS.");
  EXPECT_EQ(Runtime().WindowBottom, 24);
  EXPECT_EQ(Screen().RowText(1).substr(0, 38), "The SysOp has terminated this program.");
  EXPECT_EQ(Screen().RowText(2).substr(0, 45), "Please standby as control returns to the BBS.");
  EXPECT_EQ(Screen().RowText(25), std::string(80, ' '));  // the exit step took the status line away
}

TEST_F(SysopKeysTest, OtherScanCodesDoNothing) {
  Runtime().TimeLimitKnown = true;
  const std::int32_t before = Runtime().TicksLeft.load();
  // On a PC keyboard F2 is 0x3C and F7 to F10 are 0x41 to 0x44, so 0x3B, 0x3D, 0x40 and 0x45 lie
  // just outside the handled codes.
  for (const std::uint8_t scan : {0x3B, 0x3D, 0x40, 0x45, 0x48, 0x00, 0xFF}) SysopKey(scan);
  EXPECT_EQ(Runtime().TicksLeft.load(), before);
  EXPECT_EQ(Runtime().StatusLineMode, 1);
  EXPECT_EQ(sent, "");
  EXPECT_EQ(Screen().RowText(25), std::string(80, ' '));
}

}  // namespace
}  // namespace reelhouse::door
