// Output to the caller's side and the local screen, byte for byte per
// emulation, and what the local screen makes of it.
#include "door/runtime/terminal.h"

#include <string>
#include <vector>

#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "terminal_fixture.h"

namespace reelhouse::door {
namespace {

using testing::DoorFixture;

// Drives the door's output calls and compares what comes out in three places: the caller's bytes
// in sent, the local copy in localDirect or localStdout depending on the local emulation, and the
// cells, cursor and window of the in-memory screen. The tests set the runtime record directly to
// choose channels, emulation and colour, then call the Door functions. The captures accumulate, so
// Clear must run between steps that are judged separately. Expected bytes also depend on the
// attribute and window already recorded, which makes the order of calls within a test matter.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

class TerminalTest : public DoorFixture {};

TEST_F(TerminalTest, DoorWriteReachesTheActiveChannels) {
  struct Case {
    bool localMode, localEcho;
    const char* remote;
    const char* local;
  };
  // The caller gets output whenever LocalMode is off; the local screen gets it when either flag is
  // on. Empty text with a line end leaves exactly CR LF to compare.
  for (const Case c : {Case{true, false, "", "\r\n"}, Case{true, true, "", "\r\n"},
                       Case{false, true, "\r\n", "\r\n"}, Case{false, false, "\r\n", ""}}) {
    Clear();
    Runtime().LocalMode = c.localMode;
    Runtime().LocalEcho = c.localEcho;
    DoorWrite("", true);
    EXPECT_EQ(sent, c.remote) << c.localMode << c.localEcho;
    EXPECT_EQ(localDirect, c.local) << c.localMode << c.localEcho;
  }
}

TEST_F(TerminalTest, BellsAreTakenOnlyFromTheLocalCopy) {
  Remote();
  Runtime().LocalBellOff = true;
  DoorWrite("A\aB", false);
  EXPECT_EQ(sent, "A\aB");
  EXPECT_EQ(localDirect, "AB");
  EXPECT_EQ(Screen().Bells(), 0u);
  // The blank in column 3 shows that the dropped bell left neither a glyph nor a gap.
  EXPECT_EQ(Screen().RowText(1).substr(0, 3), "AB ");
}

TEST_F(TerminalTest, TextAndLineEndStopAt255Characters) {
  Remote();
  // The limit covers text and line end together: 254 characters and CR make 255, so the LF is
  // lost.
  DoorWrite(std::string(254, 'x'), true);
  EXPECT_EQ(sent, std::string(254, 'x') + "\r");
  Clear();
  DoorWrite(std::string(300, 'y'), false);
  EXPECT_EQ(sent.size(), 255u);
}

// Lines written together are what DoorWrite writes for each in turn, on
// both sides: each line cut at 255 characters with its CR LF, bells kept
// from the local copy only.
TEST_F(TerminalTest, LinesWrittenTogetherAreEachLineAsDoorWriteWritesIt) {
  const std::string label(20, 'L');
  struct Case {
    const char* name;
    std::size_t textSize;
  };
  // With the 20-character label, 233 gives 253 characters plus CR LF, exactly 255; 234 leaves room
  // for CR alone, 235 for neither, and 400 loses part of the text itself.
  for (const Case c : {Case{"short", 5}, Case{"CR LF just fits", 233}, Case{"only the CR fits", 234},
                       Case{"no room for CR LF", 235}, Case{"cut", 400}}) {
    SCOPED_TRACE(c.name);
    // The bell counts towards textSize, so a local copy that dropped it before cutting at 255
    // would keep one character too many and differ from DoorWrite's.
    const std::string text = "a\a" + std::string(c.textSize - 2, 't');
    Remote();
    Runtime().LocalBellOff = true;
    Clear();
    DoorWrite(label + text, true);
    DoorWrite("", true);
    DoorWrite("end", true);
    const std::string sentOneByOne = sent, localOneByOne = localDirect;
    Clear();
    DoorWriteLines({{label, text}, {}, {"end", {}}});
    EXPECT_EQ(sent, sentOneByOne);
    EXPECT_EQ(localDirect, localOneByOne);
  }
  // More lines than go out at a time, the longer ones cut.
  const std::string z(250, 'z');
  // The labels grow from 0 to 9 characters, giving lines of 250 to 259: the first four keep CR LF,
  // the fifth keeps only CR, the sixth has no line end and the rest lose text. The differing
  // letters would expose lines that were swapped or dropped.
  const char* const labels[] = {"",      "b",      "cc",      "ddd",      "eeee",
                                "fffff", "gggggg", "hhhhhhh", "iiiiiiii", "jjjjjjjjj"};
  Clear();
  for (const char* label : labels) DoorWrite(label + z, true);
  const std::string sentOneByOne = sent, localOneByOne = localDirect;
  Clear();
  DoorWriteLines({{labels[0], z},
                  {labels[1], z},
                  {labels[2], z},
                  {labels[3], z},
                  {labels[4], z},
                  {labels[5], z},
                  {labels[6], z},
                  {labels[7], z},
                  {labels[8], z},
                  {labels[9], z}});
  EXPECT_EQ(sent, sentOneByOne);
  EXPECT_EQ(localDirect, localOneByOne);
}

TEST_F(TerminalTest, AnsiForegroundSequences) {
  RemoteOnly();
  Runtime().RemoteColour = true;
  struct Case {
    int attr;
    const char* bytes;
  };
  // ANSI numbers its colours with red and blue swapped against the PC attribute, so 4 becomes 31
  // and 1 becomes 34. The leading 00 turns off a brightness or blink that is not wanted; only 0x8E
  // asks for both, so only it goes without.
  for (const Case c :
       {Case{0x0F, "\x1B[00;37;01m"}, Case{0x8E, "\x1B[33;01;05m"}, Case{0x84, "\x1B[00;31;05m"},
        Case{0x02, "\x1B[00;32m"}, Case{0x01, "\x1B[00;34m"}, Case{0x06, "\x1B[00;33m"}}) {
    // Each case starts from the same recorded attribute, since what is sent depends on the colour
    // before it.
    Runtime().RemoteAttr = 0x07;
    Clear();
    DoorTextColor(static_cast<std::uint8_t>(c.attr), 0);
    EXPECT_EQ(sent, c.bytes) << c.attr;
    // The same foreground again costs nothing on the line.
    Clear();
    DoorTextColor(static_cast<std::uint8_t>(c.attr), 0);
    EXPECT_EQ(sent, "") << c.attr;
    EXPECT_EQ(Runtime().RemoteAttr, c.attr);
  }
}

TEST_F(TerminalTest, ColourFlagPicksTheArgumentPerChannel) {
  Remote();
  Runtime().RemoteColour = true;
  Runtime().LocalColour = false;
  // The first argument is the colour choice and the second the monochrome one; each channel's flag
  // picks between them, so here the caller gets 15 and the local screen 7.
  DoorTextColor(15, 7);
  EXPECT_EQ(sent, "\x1B[00;37;01m");
  EXPECT_EQ(Runtime().LocalAttr, 0x07);  // monochrome 7 was already the local attribute
  DoorTextColor(0x1E, 0x70);             // background bits of the argument are ignored
  EXPECT_EQ(Runtime().RemoteAttr, 0x0E);
  // The low four bits of 0x70 are 0, so the local foreground becomes black.
  EXPECT_EQ(Runtime().LocalAttr, 0x00);
  EXPECT_EQ(Screen().TextAttr(), 0x00);
}

TEST_F(TerminalTest, AnsiForegroundKeepsANonBlackBackground) {
  RemoteOnly();
  Runtime().RemoteColour = true;
  DoorTextBackground(1);
  EXPECT_EQ(sent, "\x1B[44m");
  Clear();
  DoorTextColor(15, 15);
  // The 00 in the foreground sequence resets the background as well, so blue has to be sent again
  // after it. The record then holds 1 * 16 + 15 = 0x1F.
  EXPECT_EQ(sent, "\x1B[00;37;01m\x1B[44m");
  EXPECT_EQ(Runtime().RemoteAttr, 0x1F);
  Clear();
  DoorTextBackground(9);  // only bits 0-2 count: still blue
  EXPECT_EQ(sent, "");
}

TEST_F(TerminalTest, AvatarColourSequences) {
  RemoteOnly();
  Runtime().RemoteEmulation = kModeAvatar;
  Runtime().RemoteColour = true;
  DoorTextColor(15, 15);
  EXPECT_EQ(sent, Bytes({0x16, 0x01, 0x0F}));
  Clear();
  DoorTextBackground(1);
  // The AVATAR command carries a whole attribute, so a new background repeats the foreground: 0x10
  // with 0x0F.
  EXPECT_EQ(sent, Bytes({0x16, 0x01, 0x1F}));
  Clear();
  DoorTextColor(0x8E, 0x8E);
  // Blink travels as a command of its own, 0x16 0x02, and the attribute that follows has the blink
  // bit cleared: 0x8E goes out as 0x0E.
  EXPECT_EQ(sent, Bytes({0x16, 0x02, 0x16, 0x01, 0x0E}));
  // The blink bit is not kept, so the request goes out again.
  EXPECT_EQ(Runtime().RemoteAttr, 0x1E);
  Clear();
  DoorTextColor(0x8E, 0x8E);
  EXPECT_EQ(sent, Bytes({0x16, 0x02, 0x16, 0x01, 0x0E}));
}

TEST_F(TerminalTest, AsciiAndNoneSendNoControlSequences) {
  for (const std::uint8_t mode : {kModeNone, kModeAscii}) {
    // Attribute and window are kept in the record, so the second mode must not start with those of
    // the first.
    Afresh();
    RemoteOnly();
    Runtime().RemoteEmulation = mode;
    Clear();
    // Both arguments are 15, so the result doesn't depend on which one the colour flag picks.
    DoorTextColor(15, 15);
    DoorTextBackground(4);
    DoorGotoXY(5, 3);
    DoorWindow(2, 2, 40, 10);
    EXPECT_EQ(sent, "") << int(mode);
    EXPECT_EQ(Runtime().RemoteAttr, 0x4F);  // the attribute is kept all the same
    DoorClearScreen();
    // An ASCII caller's screen is cleared with a form feed; with no emulation even that is left
    // out.
    EXPECT_EQ(sent, mode == kModeAscii ? "\x0C" : "") << int(mode);
  }
}

TEST_F(TerminalTest, GotoXYOffsetsByTheWindow) {
  RemoteOnly();
  DoorGotoXY(5, 3);
  EXPECT_EQ(sent, "\x1B[3;5H");
  Clear();
  Runtime().RemoteEmulation = kModeAvatar;
  DoorGotoXY(5, 3);
  EXPECT_EQ(sent, Bytes({0x16, 0x08, 0x03, 0x05}));
  Clear();
  Runtime().RemoteEmulation = kModeAnsi;
  Runtime().WindowLeft = 10;
  Runtime().WindowTop = 5;
  DoorGotoXY(5, 3);
  // Window coordinates count from 1: row 5 + 3 - 1 = 7 and column 10 + 5 - 1 = 14, the row sent
  // first.
  EXPECT_EQ(sent, "\x1B[7;14H");
}

TEST_F(TerminalTest, GotoXYBeyondTheWindowIsSentButDirectVideoStays) {
  Remote();
  DoorWindow(1, 1, 80, 15);
  EXPECT_EQ(Screen().WindowRect(), (platform::Rect{1, 1, 80, 15}));
  // A parking place away from the corners and edges tells an ignored move from one clamped to the
  // window.
  Screen().GotoXY(4, 2);
  Clear();
  DoorGotoXY(1, 17);
  EXPECT_EQ(sent, "\x1B[17;1H");
  EXPECT_EQ(Screen().WhereX(), 4);
  EXPECT_EQ(Screen().WhereY(), 2);
  DoorGotoXY(7, 9);
  EXPECT_EQ(Screen().CursorColumn(), 7);
  EXPECT_EQ(Screen().CursorRow(), 9);
}

TEST_F(TerminalTest, WindowIsClampedOnTheCallersSide) {
  RemoteOnly();
  DoorWindow(1, 1, 80, 40);
  EXPECT_EQ(Runtime().WindowBottom, 24);
  EXPECT_EQ(sent, "\x1B[1;1H");
  // A right or bottom edge that lies before the left or top is raised to it, leaving a window of
  // one cell at column 10, row 5.
  DoorWindow(10, 5, 5, 3);
  EXPECT_EQ(Runtime().WindowRight, 10);
  EXPECT_EQ(Runtime().WindowBottom, 5);
  EXPECT_EQ(Runtime().WindowLeft, 10);
  EXPECT_EQ(Runtime().WindowTop, 5);
}

TEST_F(TerminalTest, WindowFieldsStayWithAnAsciiCallerAndDirectVideo) {
  Remote();
  Runtime().RemoteEmulation = kModeAscii;
  // Neither an ASCII caller nor direct video updates the window fields of the record, yet the
  // console's own window does change.
  DoorWindow(5, 5, 60, 20);
  EXPECT_EQ(Runtime().WindowLeft, 1);
  EXPECT_EQ(Runtime().WindowTop, 1);
  EXPECT_EQ(Runtime().WindowRight, 80);
  EXPECT_EQ(Runtime().WindowBottom, 24);
  EXPECT_EQ(Screen().WindowRect(), (platform::Rect{5, 5, 60, 20}));
  // A local window beyond row 25 is cut to it.
  DoorWindow(1, 2, 80, 30);
  EXPECT_EQ(Screen().WindowRect(), (platform::Rect{1, 2, 80, 25}));
}

TEST_F(TerminalTest, AnsiClearWholeScreenOrRowByRow) {
  RemoteOnly();
  DoorClearScreen();
  EXPECT_EQ(sent, "\x1B[2J");
  Clear();
  Runtime().WindowTop = 5;
  Runtime().WindowBottom = 10;
  DoorClearScreen();
  std::string expected;
  // Rows are erased from the bottom up, which leaves the cursor at the start of the window's top
  // row.
  for (int row = 10; row >= 5; --row) expected += "\x1B[" + std::to_string(row) + ";1H\x1B[K";
  EXPECT_EQ(sent, expected);
  // A screen longer than the window is cleared row by row too.
  Clear();
  Runtime().WindowTop = 1;
  Runtime().WindowBottom = 2;
  Runtime().ScreenLength = 25;
  DoorClearScreen();
  EXPECT_EQ(sent, "\x1B[2;1H\x1B[K\x1B[1;1H\x1B[K");
}

TEST_F(TerminalTest, LocalAnsiClearBlanksRow24WithSpaces) {
  SetLocalEmulation(kModeAnsi);
  Runtime().WindowTop = 23;
  Runtime().WindowBottom = 24;
  Clear();
  DoorClearScreen();
  // Row 24 gets 79 spaces in place of the erase sequence; stopping one short of the width keeps
  // the cursor from running past column 80.
  EXPECT_EQ(localStdout, "\x1B[24;1H" + std::string(79, ' ') + "\x1B[23;1H\x1B[K");
}

TEST_F(TerminalTest, AvatarClearCoversTheWindow) {
  RemoteOnly();
  Runtime().RemoteEmulation = kModeAvatar;
  Runtime().RemoteAttr = 0x9E;
  DoorWindow(3, 5, 70, 12);
  Clear();
  DoorClearScreen();
  // The cursor goes to row 5, column 3, then the area is given as an attribute and a size: 12 - 5
  // + 1 = 8 rows by 70 - 3 + 1 = 68 columns. The attribute 0x9E loses its blink bit and goes as
  // 0x1E.
  EXPECT_EQ(sent, Bytes({0x16, 0x08, 5, 3, 0x16, 0x0C, 0x1E, 8, 68}));
}

TEST_F(TerminalTest, DirectVideoFollowsTheConsoleWindowAndColour) {
  Runtime().LocalColour = true;
  DoorWindow(11, 3, 30, 6);
  DoorTextColor(14, 7);
  DoorTextBackground(1);
  DoorWrite("Hello", true);
  // The window is 20 columns wide, from 11 to 30, so 25 characters fill row 4 and put five on row
  // 5.
  DoorWrite(std::string(25, 'w'), false);
  EXPECT_EQ(Screen().At(11, 3), (platform::Cell{'H', 0x1E}));
  // The window's right edge wraps the long text onto its next row.
  EXPECT_EQ(Screen().RowText(4).substr(10, 20), std::string(20, 'w'));
  EXPECT_EQ(Screen().RowText(5).substr(10, 6), "wwwww ");
  DoorClearScreen();
  EXPECT_EQ(Screen().At(11, 3), (platform::Cell{' ', 0x1E}));
  EXPECT_EQ(Screen().At(10, 3).attr, 0x07);  // outside the window nothing changed
  EXPECT_EQ(sent, "");
}

TEST_F(TerminalTest, LocalAnsiGoesThroughTheConsoleDriver) {
  SetLocalEmulation(kModeAnsi);
  Runtime().LocalColour = true;
  DoorGotoXY(5, 3);
  DoorTextColor(15, 7);
  DoorTextBackground(4);
  DoorWrite("Hi", false);
  // With local ANSI the bytes go to standard output, and the console's driver turns them into the
  // cells checked below.
  EXPECT_EQ(localStdout, "\x1B[3;5H\x1B[00;37;01m\x1B[41mHi");
  EXPECT_EQ(localDirect, "");
  EXPECT_EQ(Screen().At(5, 3), (platform::Cell{'H', 0x4F}));
  EXPECT_EQ(Screen().At(6, 3), (platform::Cell{'i', 0x4F}));
  DoorClearScreen();
  EXPECT_EQ(Screen().At(5, 3).ch, ' ');
}

TEST_F(TerminalTest, LocalAvatarSetsUpTheStatusWindow) {
  // A value other than 0 makes it visible that choosing AVATAR resets the field.
  Runtime().AvatarWindow = 7;
  SetLocalEmulation(kModeAvatar);
  EXPECT_EQ(Runtime().AvatarWindow, 0);
  EXPECT_EQ(localStdout, Bytes({0x16, 0x3D, 0x52, 0x16, 0x16, 0xFF, 0x03, 0x19, 0x01, 0x19, 0x50}));
  Runtime().LocalColour = true;
  DoorGotoXY(2, 4);
  DoorTextColor(10, 7);
  DoorWrite("ok", false);
  // The text lands in the main area at the requested cell, so the status window set up before is
  // not the one being written to.
  EXPECT_EQ(Screen().At(2, 4), (platform::Cell{'o', 0x0A}));
}

TEST_F(TerminalTest, StartupTakesTheConsoleAttributeAndTheExitStepRestoresIt) {
  // Drops the steps registered so far, so that RunExitSteps runs only those of the startup below,
  // which took 0x1B.
  ResetExitSteps();
  Screen().SetTextAttr(0x1B);
  TerminalStartup();
  EXPECT_EQ(Runtime().LocalAttr, 0x1B);
  EXPECT_EQ(Runtime().RemoteAttr, 0x1B);
  Runtime().LocalColour = true;
  DoorWindow(1, 1, 80, 24);
  DoorTextColor(14, 14);
  Screen().Window(1, 25, 80, 25);
  // 79 characters, because filling the last column of a one-row window could scroll the text away.
  // The window then goes back to rows 1 to 24, so the exit step has to reach row 25 from outside
  // it.
  Screen().Write(std::string(79, '#'));
  Screen().Window(1, 1, 80, 24);
  RunExitSteps();
  EXPECT_EQ(Screen().RowText(25), std::string(80, ' '));
  EXPECT_EQ(Screen().At(1, 25).attr, 0x1B);
  EXPECT_EQ(Screen().TextAttr(), 0x1B);
  EXPECT_EQ(Screen().WindowRect(), platform::Rect{});
  EXPECT_EQ(Screen().CursorRow(), 25);
  EXPECT_EQ(Screen().CursorColumn(), 1);
}

TEST_F(TerminalTest, ClearRedrawsTheStatusLineWhenItReachedRow25) {
  Remote();
  Runtime().CallerNameKnown = true;
  Runtime().CallerName = "Ann Lee";
  DoorClearScreen();  // console window 1..25
  EXPECT_EQ(Screen().RowText(25).substr(0, 19), "[F2] toggle Ann Lee");
  EXPECT_EQ(Screen().At(1, 25).attr, 0x0E);
  // The status line is drawn in its own colour, 0x0E, and the attribute in use before it is put
  // back.
  EXPECT_EQ(Screen().TextAttr(), 0x07);

  // Wipes the status line drawn above, so anything found on row 25 afterwards would come from the
  // next DoorClearScreen.
  Screen().Window(1, 1, 80, 25);
  Screen().ClrScr();
  DoorWindow(1, 1, 80, 24);  // bottom row 23 counted from 0: below the caller's 24 lines
  DoorClearScreen();
  EXPECT_EQ(Screen().RowText(25), std::string(80, ' '));

  // The window now reaches row 25 again, leaving the unknown name as the only reason to draw
  // nothing.
  Runtime().CallerNameKnown = false;
  DoorWindow(1, 1, 80, 25);
  DoorClearScreen();
  EXPECT_EQ(Screen().RowText(25), std::string(80, ' '));
}

TEST_F(TerminalTest, EveryLocalEmulationDrawsTheSameScreen) {
  auto draw = [](std::uint8_t mode) {
    ResetDoorState();
    TerminalStartup();
    // The console outlives each run, so its screen and its driver's state are renewed, or one
    // emulation would draw over the leftovers of another.
    Screen() = platform::Screen{};
    platform::LocalConsole().driver().Reset();
    if (mode != kModeDirectVideo) SetLocalEmulation(mode);
    Runtime().LocalColour = true;
    // Gives the clear something to remove; without it the blank first cell checked below would
    // prove nothing.
    Screen().Write("old text everywhere");
    DoorWindow(1, 1, 80, 24);
    DoorClearScreen();
    DoorGotoXY(5, 3);
    DoorTextColor(14, 7);
    DoorTextBackground(1);
    DoorWrite("Hello", true);
    DoorWrite("next", false);
    DoorGotoXY(70, 10);
    DoorTextColor(0x8C, 7);
    DoorWrite("blink", false);
    DoorTextColor(7, 7);
    DoorTextBackground(0);
    DoorWrite(" World", false);
    std::vector<platform::Cell> cells;
    for (int row = 1; row <= 24; ++row)
      for (int column = 1; column <= 80; ++column) cells.push_back(Screen().At(column, row));
    return cells;
  };
  const auto direct = draw(kModeDirectVideo);
  // Cells are stored row by row from 0, so column 5 of row 3 is index 2 * 80 + 4.
  EXPECT_EQ(direct[2 * 80 + 4], (platform::Cell{'H', 0x1E}));
  EXPECT_EQ(direct[3 * 80 + 0], (platform::Cell{'n', 0x1E}));
  // Blinking bright red 0x8C on the blue background still in force, 0x10, gives 0x9C.
  EXPECT_EQ(direct[9 * 80 + 69], (platform::Cell{'b', 0x9C}));
  EXPECT_EQ(direct[9 * 80 + 74], (platform::Cell{' ', 0x07}));
  EXPECT_EQ(direct[9 * 80 + 75], (platform::Cell{'W', 0x07}));
  EXPECT_EQ(direct[0].ch, ' ');
  EXPECT_TRUE(draw(kModeAnsi) == direct);
  // Only the blinking word differs in AVATAR: its attribute command drops
  // blink, and a foreground alone carries no background, so it is on black.
  auto avatar = draw(kModeAvatar);
  for (int column = 70; column <= 74; ++column) {
    EXPECT_EQ(avatar[9 * 80 + column - 1].attr, 0x0C);
    // Once checked, the five cells are given the direct-video value, so the comparison below can
    // demand that all the others match exactly.
    avatar[9 * 80 + column - 1].attr = 0x9C;
  }
  EXPECT_TRUE(avatar == direct);
}

}  // namespace
}  // namespace reelhouse::door
