/*
 * Feeds short argument lists to the door's command line parser and checks what it leaves in the
 * shared runtime state, or the code and message it aborts with. Where many inputs share one check,
 * a table row is parsed and its expected values are compared with Runtime(). That record outlives
 * a single Parse, so the loops reset it before each row, and a field preset by a test has to be
 * set after the last reset and before the parse. The time, port and path rules are exercised here
 * without the contents of a drop file.
 */
#include "door/runtime/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/runtime/drop_file_helpers.h"
#include "startup_fixture.h"

namespace reelhouse::door::testing {
namespace {

using Args = std::vector<std::string>;

// One command line that must be refused. The code is the abort code that goes with the message;
// the exit status is checked apart from it, since it is 255 for every row of the table.
struct AbortCase {
  Args args;
  int code;
  std::string message;
};

class CommandLineTest : public StartupFixture {};

TEST_F(CommandLineTest, EveryCheckEndsWithItsCodeAndMessage) {
  const std::string dup = "Duplicate directives.";
  // The test never creates this folder, so a file cannot be made below it and /Y has to end with
  // 8.
  const std::string missing = Host("missing") + "/hof.txt";
  // Neighbouring rows keep similar checks apart. An empty or non-numeric /X is 11, a number
  // outside 1-19 is 12. /I:4:3F8 is 17 because the address has three digits, while 03FG has the
  // right length and fails as hexadecimal with 18. /C and /I both name the port, so one after the
  // other is a duplicate in either order; /L beside one of them is the conflict 16.
  const std::vector<AbortCase> cases = {
      {{"XYZ"}, 2, "Unknown or incorrect argument on command line."},
      {{"/"}, 2, "Unknown or incorrect argument on command line."},
      {{"/X"}, 2, "Unknown or incorrect argument on command line."},
      {{"/Y"}, 2, "Unknown or incorrect argument on command line."},
      {{"/Z"}, 2, "Unknown or incorrect argument on command line."},
      {{"/3"}, 3, "Opus-CBCS 1.13  file format not supported yet."},
      {{"/8"}, 3, "Sapphire BBS  file format not supported yet."},
      {{"/0"}, 3, "GT Power  file format not supported yet."},
      {{"/u"}, 3, "UBBS  file format not supported yet."},
      {{"/9", "/9"}, 7, dup},
      {{"/A", "/A:6"}, 7, dup},
      {{"/B", "/b"}, 7, dup},
      {{"/C:2", "/C:3"}, 7, dup},
      {{"/C:2", "/I:4:03F8"}, 7, dup},
      {{"/I:4:03F8", "/C:2"}, 7, dup},
      {{"/K", "/K"}, 7, dup},
      {{"/L", "/L"}, 7, dup},
      {{"/N:Ann", "/N:Bob"}, 7, dup},
      {{"/Q", "/Q"}, 7, dup},
      {{"/X:5", "/X:6"}, 7, dup},
      {{"/Y:" + Host("a.txt"), "/Y:" + Host("b.txt")}, 7, dup},
      {{"/Z:30", "/Z:40"}, 7, dup},
      {{"/Y:" + missing}, 8, "Path/Filename for Hall of Fame is not valid."},
      {{"/X:ab"}, 11, "Invalid or missing numeric in /X:nn."},
      {{"/X:"}, 11, "Invalid or missing numeric in /X:nn."},
      {{"/X:20"}, 12, "Hall of Fame limit out of range, must be in 1-19."},
      {{"/X:0"}, 12, "Hall of Fame limit out of range, must be in 1-19."},
      {{"/C:9"}, 13, "Invalid or missing value in /C:n.  'n' should be 1-8"},
      {{"/C"}, 13, "Invalid or missing value in /C:n.  'n' should be 1-8"},
      {{"/C:0"}, 13, "Invalid or missing value in /C:n.  'n' should be 1-8"},
      {{"/L", "/C:2"}, 16, "/L can not be used with either /C or /I"},
      {{"/C:2", "/L"}, 16, "/L can not be used with either /C or /I"},
      {{"/L", "/I:4:03F8"}, 16, "/L can not be used with either /C or /I"},
      {{"/I:4:3F8"}, 17, "Invalid format in /I:i:nnnn."},
      {{"/I:G:03F8"}, 17, "Invalid format in /I:i:nnnn."},
      {{"/I:4-03F8"}, 17, "Invalid format in /I:i:nnnn."},
      {{"/I:4:03FG"}, 18, "03FG is not a valid Hexadecimal address in /I statement."},
      {{"/A:x"}, 19, "Invalid numeric in /A:x."},
      {{"/A:4"}, 20, "/A timeleft should be at least 5."},
      {{"/Z:abc"}, 21, "Invalid numeric in /Z:nn."},
      {{"/Z:"}, 21, "Invalid numeric in /Z:nn."},
      {{"F+", "/C:1"}, 31, "Unable to find/initialize FOSSIL driver."},
  };
  for (const AbortCase& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    // The row before left its options and exit steps behind. Both are dropped, so that a duplicate
    // reported here comes from this row's own arguments.
    ResetDoorState();
    ResetExitSteps();
    const Outcome outcome = Parse(c.args);
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(outcome.abortCode, c.code);
    EXPECT_EQ(outcome.message, c.message);
  }
}

// The whole day is 1440 minutes of 1092 ticks, 1,572,480 in all. TimeLimitKnown stays false, which
// marks the day as a default and not as a limit that was given.
TEST_F(CommandLineTest, NoArgumentsRunsLocallyWithTheWholeDay) {
  const Outcome outcome = Parse({});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.abortCode, 0);
  const RuntimeState& door = Runtime();
  EXPECT_TRUE(door.LocalMode);
  EXPECT_FALSE(door.LocalEcho);
  EXPECT_FALSE(door.CallerNameKnown);
  EXPECT_FALSE(door.TimeLimitKnown);
  EXPECT_EQ(door.ScreenLength, 24);
  EXPECT_EQ(door.TicksLeft.load(), 1440 * 1092);
  EXPECT_TRUE(door.LinkOpened);
  EXPECT_EQ(door.PortBase, 0x3F8);
}

// The fields are set to the opposite of what is expected and no reset follows, so Parse itself has
// to clear them.
TEST_F(CommandLineTest, ParseStartsFromCallerUnknown) {
  Runtime().CallerNameKnown = true;
  Runtime().CallerExtraKnown = true;
  Runtime().TimeLimitKnown = true;
  Runtime().ScreenLength = 50;
  ASSERT_EQ(Parse({}).exitCode, 0);
  EXPECT_FALSE(Runtime().CallerNameKnown);
  EXPECT_FALSE(Runtime().CallerExtraKnown);
  EXPECT_FALSE(Runtime().TimeLimitKnown);
  EXPECT_EQ(Runtime().ScreenLength, 24);
}

// The vector and masks follow from the IRQ on a PC with two interrupt controllers. IRQ 4 gives
// vector 08h + 4 = 0Ch and a first mask of EFh, bit 4 clear. IRQ 10 sits on the second controller:
// vector 70h + 2 = 72h, bit 2 clear in the second mask, and bit 2 clear in the first as well,
// where the second controller is cascaded.
struct PortCase {
  Args args;
  std::uint16_t fossilPort;
  std::uint8_t irq;
  std::uint16_t portBase;
  std::uint16_t irqVector;
  std::uint8_t picMask1;
  std::uint8_t picMask2;
  bool onSlave;
};

TEST_F(CommandLineTest, PortOptionsSetTheSerialConfiguration) {
  const std::vector<PortCase> cases = {
      {{"/C:1"}, 0, 4, 0x3F8, 0x0C, 0xEF, 0x00, false},
      {{"/C:2"}, 1, 3, 0x2F8, 0x0B, 0xF7, 0x00, false},
      {{"/COM2"}, 1, 3, 0x2F8, 0x0B, 0xF7, 0x00, false},
      {{"/c3"}, 2, 4, 0x3E8, 0x0C, 0xEF, 0x00, false},
      {{"/C:4"}, 3, 3, 0x2E8, 0x0B, 0xF7, 0x00, false},
      // Ports 5-8 are for FOSSIL drivers: the internal driver's base stays.
      {{"/C:6"}, 5, 4, 0x3F8, 0x0C, 0xEF, 0x00, false},
      {{"/I:4:03F8"}, 0, 4, 0x3F8, 0x0C, 0xEF, 0x00, false},
      {{"/I:a:02E8"}, 0, 10, 0x2E8, 0x72, 0xFB, 0xFB, true},
      {{"/I3:02f8"}, 0, 3, 0x2F8, 0x0B, 0xF7, 0x00, false},
      {{"/I:F:ABCD"}, 0, 15, 0xABCD, 0x77, 0xFB, 0x7F, true},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ResetDoorState();
    ResetExitSteps();
    const Outcome outcome = Parse(c.args);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
    const RuntimeState& door = Runtime();
    EXPECT_FALSE(door.LocalMode);
    EXPECT_TRUE(door.LocalEcho);
    EXPECT_EQ(door.FossilPort, c.fossilPort);
    EXPECT_EQ(door.Irq, c.irq);
    EXPECT_EQ(door.PortBase, c.portBase);
    EXPECT_EQ(door.IrqVector, c.irqVector);
    EXPECT_EQ(door.PicMask1, c.picMask1);
    EXPECT_EQ(door.PicMask2, c.picMask2);
    EXPECT_EQ(door.IrqOnSlave, c.onSlave);
    // rfind at position 0 is a starts-with test: bit 0 is expected for the /I rows and must be
    // clear for /C. The comparison is case-sensitive, so a new row has to spell the option with a
    // capital I.
    EXPECT_EQ((door.CommFlags & 1) != 0, c.args[0].rfind("/I", 0) == 0);
  }
}

TEST_F(CommandLineTest, PlainArgumentsSetLinkFlagsAndAvatar) {
  struct Case {
    Args args;
    std::uint8_t commFlags;
    bool avatar;
  };
  // Within one argument a minus shuts out the plus, so F-+@ gives 1 + 4 = 5. As separate arguments
  // F- and F+ both leave their bit, giving 3.
  const std::vector<Case> cases = {
      {{"F-+@"}, 0x05, false},         {{"f+"}, 0x02, false}, {{"F@"}, 0x04, false},
      {{"F-", "F+"}, 0x03, false},     {{"A+"}, 0x00, true},  {{"a"}, 0x00, false},
      {{"aVATAR+", "Fx"}, 0x00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ResetDoorState();
    ResetExitSteps();
    ASSERT_EQ(Parse(c.args).exitCode, 0);
    EXPECT_EQ(Runtime().CommFlags, c.commFlags);
    EXPECT_EQ(Runtime().AvatarAllowed, c.avatar);
  }
}

TEST_F(CommandLineTest, StoredOnlyOptionsAndSwitches) {
  // /A without a value stands for 10, underscores in /N become blanks, and 19 is the highest limit
  // /X accepts.
  ASSERT_EQ(Parse({"/A", "/B", "/K", "/Q", "/X:19", "/N:John_Smith", "/E", "/J", "/?", "/L"}).exitCode, 0);
  const RuntimeState& door = Runtime();
  EXPECT_TRUE(door.OptionAGiven);
  EXPECT_EQ(door.OptionAValue, 10);
  EXPECT_TRUE(door.OptionBGiven);
  EXPECT_FALSE(door.WatchCarrier);
  EXPECT_TRUE(door.LocalBellOff);
  EXPECT_EQ(door.HallOfFameLimit, 19);
  EXPECT_TRUE(door.NameGiven);
  EXPECT_TRUE(door.CallerNameKnown);
  EXPECT_EQ(door.CallerName, "John Smith");
  EXPECT_TRUE(door.LocalForced);
  EXPECT_TRUE(door.LocalMode);

  ResetDoorState();
  ASSERT_EQ(Parse({"/A:500", "/N", "/N:"}).exitCode, 0);
  EXPECT_EQ(Runtime().OptionAValue, 500);
  EXPECT_FALSE(Runtime().NameGiven);  // an empty /N is no name, so a second one is no duplicate
  EXPECT_FALSE(Runtime().CallerNameKnown);
}

TEST_F(CommandLineTest, LongArgumentsAreCutAndNamesTo39) {
  const std::string longName = "/N:" + std::string(60, 'x');
  ASSERT_EQ(Parse({longName}).exitCode, 0);
  EXPECT_EQ(Runtime().CallerName.size(), 39u);
  // Only the first 255 characters count: the port digit at 300 is never seen.
  ResetDoorState();
  // The argument is 3 + 297 characters long before the 2. Letters in front of the digit are no
  // obstacle, as /COM2 shows, so without the cut this would select port 2 instead of aborting.
  const Outcome outcome = Parse({"/C:" + std::string(297, 'x') + "2"});
  EXPECT_EQ(outcome.abortCode, 13);
}

// /Z:300 keeps 300 - 256 = 44, less 2 is 42. /Z:200 gives 198, which the ceiling of 90 stops. /Z5
// leaves 3 minutes: a cap may go below the floor of 8.
TEST_F(CommandLineTest, MaxTimeAloneCapsTheDay) {
  struct Case {
    std::string arg;
    std::int16_t minutes;
  };
  // The cap minus 2 is taken in 16 bits: 0 and 1 cap nothing; the value keeps its low 8 bits.
  const std::vector<Case> cases = {{"/Z:30", 28}, {"/Z:200", 90}, {"/Z:0", 90},
                                   {"/Z:1", 90},  {"/Z:300", 42}, {"/Z5", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    ResetDoorState();
    ASSERT_EQ(Parse({c.arg}).exitCode, 0);
    EXPECT_TRUE(Runtime().TimeLimitKnown);
    EXPECT_EQ(Runtime().TimeLeftMinutes, c.minutes);
    EXPECT_EQ(Runtime().TicksLeft.load(), c.minutes * 1092);
  }
}

TEST_F(CommandLineTest, MaxTimeAfterNoDropFileOptionLeavesTimeUnknown) {
  // /9 counts as a drop file: /Z then only caps a time that never came.
  ASSERT_EQ(Parse({"/9", "/Z:30"}).exitCode, 0);
  EXPECT_FALSE(Runtime().TimeLimitKnown);
  EXPECT_EQ(Runtime().TicksLeft.load(), 1440 * 1092);
}

TEST_F(CommandLineTest, SetTimeLeftKeepsTwoMinutesAndBounds) {
  struct Case {
    std::int16_t minutes;
    bool capGiven;
    std::uint8_t cap;
    std::int16_t expected;
  };
  // The rows fix the order of the steps: take off 2, hold the result within 8 to 90, then apply
  // the cap less 2. So 5 becomes 3 and is raised to 8, but 60 under a cap of 5 ends at 3. A cap of
  // 0 wraps round in 16 bits and limits nothing.
  const std::vector<Case> cases = {
      {5, false, 0, 8},   {9, false, 0, 8},    {10, false, 0, 8}, {11, false, 0, 9},
      {60, false, 0, 58}, {200, false, 0, 90}, {-5, false, 0, 8}, {60, true, 30, 28},
      {5, true, 30, 8},   {60, true, 0, 58},   {60, true, 5, 3},  {32767, false, 0, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    ResetDoorState();
    Runtime().MaxTimeGiven = c.capGiven;
    Runtime().MaxTimeMinutes = c.cap;
    SetTimeLeft(c.minutes);
    EXPECT_TRUE(Runtime().TimeLimitKnown);
    EXPECT_EQ(Runtime().TimeLeftMinutes, c.expected);
  }
}

TEST_F(CommandLineTest, HallOfFamePath) {
  ASSERT_EQ(Parse({"/Y:" + dir.path().string()}).exitCode, 0);
  EXPECT_EQ(Runtime().HallOfFamePath, dir.path().string() + "/VANEHOF.TXT");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "VANEHOF.TXT"));  // tried and removed again

  ResetDoorState();
  ASSERT_EQ(Parse({"/Y:" + Host("fame.lst")}).exitCode, 0);
  EXPECT_EQ(Runtime().HallOfFamePath, Host("fame.lst"));

  ResetDoorState();
  // Set after the reset, which would clear it. The folder already ends in a backslash, and the
  // default file name is simply joined to it.
  Runtime().ProgramDir = "C:\\DOORS\\";
  ASSERT_EQ(Parse({}).exitCode, 0);
  EXPECT_EQ(Runtime().HallOfFamePath, "C:\\DOORS\\VANEHOF.TXT");
}

TEST_F(CommandLineTest, AbortRunsTheExitStepsOnceAndPausesFiveSeconds) {
  int steps = 0;
  AddExitStep([&] { ++steps; });
  const Outcome outcome = Parse({"/C:2", "/C:3"});
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(steps, 1);
  // The pause goes through the fixture's clock, which notes the milliseconds asked for; one entry
  // means one pause.
  EXPECT_EQ(clock.sleeps, std::vector<std::uint32_t>{5000});
}

TEST_F(CommandLineTest, ALinkThatWillNotOpenEndsWithItsCode) {
  // An open link refuses a second open with 255, a code with no message.
  Runtime().LinkOpened = true;
  const Outcome outcome = Parse({});
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(outcome.abortCode, 255);
  EXPECT_EQ(outcome.message, "");
}

}  // namespace
}  // namespace reelhouse::door::testing
