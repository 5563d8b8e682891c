/*
 * Checks how the door ends on a fatal error: what the screen shows, what is appended to DRL.LOG,
 * and the order of pause, exit steps and end. The fixture runs the abort as a whole program and
 * hands back its exit code, 255 in each case here, after which a test reads the screen rows and
 * the log. State such as the start time, the log's file name slot or a sleep hook has to be set
 * before the abort runs.
 */
#include "door/runtime/abort_door.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "startup_fixture.h"

namespace reelhouse::door::testing {
namespace {

class AbortDoorTest : public StartupFixture {
 protected:
  int Abort(std::uint8_t code, const std::string& text = {}) {
    // The lambda has no return statement, so its int result type must be spelled out; otherwise it
    // would be deduced as void.
    return RunProgram([&]() -> int { AbortDoor(code, text); });
  }
};

TEST_F(AbortDoorTest, ScreenAndLogEntry) {
  // The expected rows start at the top of the screen, so this text must be gone by then.
  platform::LocalConsole().screen().Write("left over from before");
  ASSERT_EQ(Abort(4, "C:\\BBS\\Door.Sys"), 255);
  const std::vector<std::string> expected = {
      "REELHOUSE version 1.00.",
      "",
      "Abnormal termination of program:",
      "",
      "ERROR 4",
      "Unable to find C:\\BBS\\Door.Sys.  Check implementation or notify Sysop.",
      "",
      "Check VANEINFO.DOC for proper installation of this program.",
      "Report error message to SysOp.",
      "",
      "Error saved in " + logPath + ".",
      "Now returning to BBS.",
      "",
  };
  const std::vector<std::string> rows = ScreenRows();
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 13), expected);
  // The start time, not the time of the error; no leading zeros.
  EXPECT_EQ(dir.Read("DRL.LOG"),
            "REELHOUSE\r\n"
            "Abnormal termination of program at 9:5:3  3/7/2024.\r\n"
            "ERROR 4\r\n"
            "Unable to find C:\\BBS\\Door.Sys.  Check implementation or notify Sysop.\r\n"
            "\r\n");
}

TEST_F(AbortDoorTest, LaterEntriesAreAppended) {
  ASSERT_EQ(Abort(7), 255);
  // Only the time changes, so the second entry shows 23:59:58 with the same date, and the first
  // entry must survive intact.
  Runtime().StartTime = {23, 59, 58, 0};
  ASSERT_EQ(Abort(2), 255);
  EXPECT_EQ(dir.Read("DRL.LOG"),
            "REELHOUSE\r\nAbnormal termination of program at 9:5:3  3/7/2024.\r\nERROR 7\r\n"
            "Duplicate directives.\r\n\r\n"
            "REELHOUSE\r\nAbnormal termination of program at 23:59:58  3/7/2024.\r\nERROR 2\r\n"
            "Unknown or incorrect argument on command line.\r\n\r\n");
}

TEST_F(AbortDoorTest, CodeWithoutMessageLogsNothingButShowsTheRest) {
  ASSERT_EQ(Abort(99, "ignored"), 255);
  const std::vector<std::string> rows = ScreenRows();
  EXPECT_EQ(rows[4], "ERROR 99");
  // With no message its row is dropped, not left blank: the lines after it move up one, so the
  // "Error saved" line is at row 9 instead of 10. It is shown although the log stays empty.
  EXPECT_EQ(rows[5], "");
  EXPECT_EQ(rows[6], "Check VANEINFO.DOC for proper installation of this program.");
  EXPECT_EQ(rows[9], "Error saved in " + logPath + ".");
  EXPECT_EQ(dir.Read("DRL.LOG"), "");
}

TEST_F(AbortDoorTest, LogThatCannotBeOpenedStillShowsTheWholeScreen) {
  const std::string unreachable = Host("no-such-folder") + "/DRL.LOG";
  SetFileNameSlot(4, unreachable);
  ASSERT_EQ(Abort(13), 255);
  const std::vector<std::string> rows = ScreenRows();
  EXPECT_EQ(rows[5], "Invalid or missing value in /C:n.  'n' should be 1-8");
  EXPECT_EQ(rows[10], "Error could not be saved in " + unreachable + ".");
  EXPECT_EQ(rows[11], "Now returning to BBS.");
}

TEST_F(AbortDoorTest, LogHeldByAnotherProgramIsRetriedThenGivenUp) {
  // Stays in scope to the end of the test, so the log is held through every attempt.
  platform::DosFile holder;
  ASSERT_EQ(holder.Create(logPath, platform::kModeWriteExclusive), 0);
  ASSERT_EQ(Abort(7), 255);
  EXPECT_EQ(ScreenRows()[10], "Error could not be saved in " + logPath + ".");
  EXPECT_GE(releases, 9);  // the time slice went away between attempts
}

TEST_F(AbortDoorTest, PausesOnceThenEndsThroughTheExitSteps) {
  std::vector<std::string> order;
  AddExitStep([&] { order.push_back("first installed"); });
  AddExitStep([&] {
    // Steps run last installed first, so this one sees the screen and the sleeps before any other
    // step.
    order.push_back("second installed");
    // The pause comes before the last line and the end.
    EXPECT_EQ(clock.sleeps, std::vector<std::uint32_t>{5000});
    EXPECT_EQ(ScreenRows()[11], "Now returning to BBS.");
  });
  ASSERT_EQ(Abort(7), 255);
  EXPECT_EQ(order, (std::vector<std::string>{"second installed", "first installed"}));
}

TEST_F(AbortDoorTest, LogIsFreeForOtherNodesDuringThePause) {
  // Starts nonzero so that the test fails if the pause never calls the hook.
  std::uint16_t openedByOther = 0xFFFF;
  clock.onSleep = [&] {
    platform::DosFile other;
    openedByOther = other.OpenAppend(logPath, 0x21);
  };
  ASSERT_EQ(Abort(7), 255);
  EXPECT_EQ(openedByOther, 0);
}

TEST(AbortMessage, TextGoesWhereTheMessageTakesIt) {
  EXPECT_EQ(AbortMessage(9, "C:\\NOPE\\"), "C:\\NOPE\\ is not a valid path.");
  EXPECT_EQ(AbortMessage(5, "C:\\BBS\\CHAIN.TXT"), "Error in C:\\BBS\\CHAIN.TXT.  Check implementation.");
  EXPECT_EQ(AbortMessage(18, "03FG"), "03FG is not a valid Hexadecimal address in /I statement.");
  EXPECT_EQ(AbortMessage(7, "unused"), "Duplicate directives.");
  // These codes have no message and yield an empty optional, even with a text given.
  for (const int code : {0, 1, 6, 10, 14, 15, 22, 30, 32, 255}) {
    EXPECT_FALSE(AbortMessage(static_cast<std::uint8_t>(code), "x").has_value()) << code;
  }
}

}  // namespace
}  // namespace reelhouse::door::testing
