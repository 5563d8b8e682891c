// The sysop's status line: its contents in each mode, to the column, and how
// each local emulation puts it on row 25.
#include "door/runtime/status_line.h"

#include <string>

#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "terminal_fixture.h"

namespace reelhouse::door {
namespace {

// The shared starting point is a remote session with a named caller. The base set-up runs first,
// so the remote mode and the name are laid over its state, and the tests below change only what
// they check.
class StatusLineTest : public testing::DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    Remote();
    Runtime().CallerName = "John Smith";
    Runtime().CallerNameKnown = true;
  }
};

// Brings text to exactly 79 characters, padding with blanks or cutting the end, since the status
// line stops one short of the 80-column row.
std::string Padded(std::string text) {
  text.resize(79, ' ');
  return text;
}

TEST_F(StatusLineTest, CallerPartOfTheLine) {
  EXPECT_EQ(StatusLineText(), Padded("[F2] toggle John Smith"));
  Runtime().CallerExtra = "#42";
  Runtime().CallerExtraKnown = true;
  EXPECT_EQ(StatusLineText(), Padded("[F2] toggle John Smith, #42"));
  Runtime().CallerNameKnown = false;
  EXPECT_EQ(StatusLineText(), Padded("[F2] toggle Player Name Unknown, #42"));
  // The longest name and second item are cut at 79 characters.
  Runtime().CallerNameKnown = true;
  Runtime().CallerName = std::string(39, 'n');
  Runtime().CallerExtra = std::string(39, 'e');
  // The toggle hint takes 12 characters, the name 39 and the separator 2, which leaves 26 of the
  // 39 e's.
  EXPECT_EQ(StatusLineText(), "[F2] toggle " + std::string(39, 'n') + ", " + std::string(26, 'e'));
}

TEST_F(StatusLineTest, TimeLeftInColumns68To79) {
  struct Case {
    std::int32_t ticks;
    const char* shown;
  };
  Runtime().TimeLimitKnown = true;
  // The figures work out at 1092 ticks a minute: 49686 / 1092 is 45.5. Rounding is to the nearest
  // tenth, so 1091 ticks already show 1.0, and one tick overdue keeps its minus sign as -0.0.
  for (const Case c : {Case{49686, "Time:   45.5"}, Case{1440 * 1092, "Time: 1440.0"},
                       Case{0, "Time:    0.0"}, Case{-546, "Time:   -0.5"}, Case{-1, "Time:   -0.0"},
                       Case{1091, "Time:    1.0"}, Case{100 * 1092, "Time:  100.0"}}) {
    Runtime().TicksLeft = c.ticks;
    const std::string line = StatusLineText();
    ASSERT_EQ(line.size(), 79u);
    // Offset 67 is column 68. The label's 5 characters and a number right-aligned in 7 fill the
    // line up to column 79.
    EXPECT_EQ(line.substr(67), c.shown) << c.ticks;
    EXPECT_EQ(line.substr(0, 67), Padded("[F2] toggle John Smith").substr(0, 67));
  }
  // TicksLeft still holds the last case's value, so it is the flag alone that takes the time off
  // the line.
  Runtime().TimeLimitKnown = false;
  EXPECT_EQ(StatusLineText(), Padded("[F2] toggle John Smith"));
}

TEST_F(StatusLineTest, KeysLinkAndVideoModes) {
  Runtime().TicksLeft = 49686;
  Runtime().StatusLineMode = 0;
  // In this mode the minutes end the line without their label, though the test never sets
  // TimeLimitKnown.
  EXPECT_EQ(StatusLineText(),
            "[F2] toggle   [F7] less time   [F8] more time   [F9] hang up   [F10] exit  45.5");
  Runtime().StatusLineMode = 2;
  Runtime().LinkDescription = " Internal Comm Active";
  // The link text is 21 characters long and ends at column 79, so 58 are left for the caller part.
  EXPECT_EQ(StatusLineText(), Padded("[F2] toggle John Smith").substr(0, 58) + " Internal Comm Active");
  Runtime().StatusLineMode = 3;
  struct Case {
    std::uint8_t mode;
    const char* name;
  };
  // 0 and 4 lie just outside the three named modes and must both read as Unknown.
  for (const Case c :
       {Case{1, "ASCII"}, Case{2, "ANSI"}, Case{3, "AVATAR"}, Case{0, "Unknown"}, Case{4, "Unknown"}}) {
    Runtime().RemoteEmulation = c.mode;
    const std::string tail = std::string(" Remote Video: ") + c.name;
    const std::string line = StatusLineText();
    ASSERT_EQ(line.size(), 79u);
    EXPECT_EQ(line.substr(79 - tail.size()), tail);
    EXPECT_EQ(line.substr(0, 22), "[F2] toggle John Smith");
  }
}

TEST_F(StatusLineTest, DirectVideoDrawsRow25AndPutsEverythingBack) {
  // A marker in column 80 with its own colour shows up any write past column 79.
  Screen().Put(80, 25, {'#', 0x4F});
  Runtime().LocalColour = true;
  // Window, colours and cursor all differ from what drawing row 25 needs, so a missed restore is
  // visible.
  DoorWindow(5, 3, 60, 20);
  DoorTextColor(2, 2);
  DoorTextBackground(1);
  DoorGotoXY(7, 4);
  Clear();
  DrawStatusLine();
  EXPECT_EQ(Screen().RowText(25), Padded("[F2] toggle John Smith") + "#");
  for (int column = 1; column <= 79; ++column) ASSERT_EQ(Screen().At(column, 25).attr, 0x0E) << column;
  EXPECT_EQ(Screen().At(80, 25).attr, 0x4F);  // column 80 is never written
  EXPECT_EQ(Screen().WindowRect(), (platform::Rect{5, 3, 60, 20}));
  EXPECT_EQ(Screen().WhereX(), 7);
  EXPECT_EQ(Screen().WhereY(), 4);
  EXPECT_EQ(Runtime().SavedCursorX, 7);
  EXPECT_EQ(Runtime().SavedCursorY, 4);
  EXPECT_EQ(Screen().TextAttr(), 0x12);
  EXPECT_EQ(Runtime().LocalAttr, 0x12);
  EXPECT_EQ(sent, "");  // the caller's side sees nothing of it
}

TEST_F(StatusLineTest, LocalAnsiSavesTheCursorAndTheColours) {
  SetLocalEmulation(kModeAnsi);
  Runtime().LocalColour = true;
  DoorGotoXY(10, 5);
  DoorTextBackground(1);
  Clear();
  DrawStatusLine();
  const std::string line = Padded("[F2] toggle John Smith");
  // The closing 00 resets the background too, so blue (44) has to be sent after it. ANSI's blue is
  // 4 where the screen attribute has 1, hence 0x17 below.
  EXPECT_EQ(localStdout, "\x1B[40m\x1B[00;33;01m\x1B[s\x1B[25;1H" + line + "\x1B[u\x1B[00;37m\x1B[44m");
  EXPECT_EQ(Screen().RowText(25), line + " ");
  EXPECT_EQ(Screen().At(1, 25).attr, 0x0E);
  EXPECT_EQ(Screen().CursorColumn(), 10);
  EXPECT_EQ(Screen().CursorRow(), 5);
  EXPECT_EQ(Runtime().LocalAttr, 0x17);
  EXPECT_EQ(sent, "");
}

TEST_F(StatusLineTest, LocalAvatarUsesItsOwnWindow) {
  SetLocalEmulation(kModeAvatar);
  Runtime().AvatarWindow = 0;
  DoorGotoXY(3, 2);
  Clear();
  DrawStatusLine();
  const std::string line = Padded("[F2] toggle John Smith");
  // The last sequence ends in a zero byte, so its length is given; otherwise the string would stop
  // after two bytes.
  EXPECT_EQ(localStdout, std::string("\x16\x17\xFF\x0C") + line + std::string("\x16\x17\x00", 3));
  EXPECT_EQ(Screen().RowText(25), line + " ");
  EXPECT_EQ(Screen().CursorColumn(), 3);
  EXPECT_EQ(Screen().CursorRow(), 2);
}

TEST_F(StatusLineTest, NothingInAsciiOrInLocalMode) {
  SetLocalEmulation(kModeAscii);
  Clear();
  DrawStatusLine();
  EXPECT_EQ(localStdout + localDirect, "");
  // Direct video would draw the line, so the blank row that follows is down to LocalMode.
  SetLocalEmulation(kModeDirectVideo);
  Runtime().LocalMode = true;
  DrawStatusLine();
  EXPECT_EQ(Screen().RowText(25), std::string(80, ' '));
}

}  // namespace
}  // namespace reelhouse::door
