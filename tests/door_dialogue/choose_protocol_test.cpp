// The protocol panel: its layout, exact choices only, and the transfer tail
// of each protocol.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogue_fixture.h"
#include "door/dialogue/found_file_steps.h"

namespace reelhouse::door::testing {
namespace {

// Calls ChooseProtocol() directly, without the menus that lead to it, and judges it by the command
// tails it hands to the interpreter. SetUp parses the control text into the dialogue's state,
// names the file to send and installs the recording interpreter, whose onRun supplies exit codes.
// Tests with several cases call TearDown and SetUp between them to start afresh, and a test that
// needs another control text must assign it before SetUp reads it. Keys are queued first, then the
// panel runs to its end and the tails, screen and log are compared.
class ChooseProtocolTest : public DialogueFixture {
 protected:
  void SetUp() override {
    DialogueFixture::SetUp();
    // The interpreter is a member and outlives a TearDown and SetUp pair, so tails of an earlier
    // case would otherwise stand before this one's. onRun is not reset here.
    interpreter.tails.clear();
    platform::SetInterpreter(&interpreter);
    board->Write("reelhous.ctl", control);
    DosTextReader text(control);
    Dialogue().ControlFile = ReadControlFile(text);
    Dialogue().RequestedName = "TESTFILE.ZIP";
  }
  void TearDown() override {
    // The platform holds a pointer to a member of this fixture, so it is withdrawn before the
    // fixture goes.
    platform::SetInterpreter(nullptr);
    DialogueFixture::TearDown();
  }
  void Choose(std::string_view typed) {
    Type(typed);
    ChooseProtocol();
  }
  std::string control = "\r\nC:\\TAPEDL\\\r\n\r\nC:\\DSZ\\\r\n1\r\n\r\n\r\n\r\n\r\n\r\n";
  [[nodiscard]] bool Ran(std::string_view tail) const {
    for (const std::string& t : tails)
      if (t == tail) return true;
    return false;
  }
  RecordingInterpreter interpreter;
  // Stays below interpreter: members are built in the order declared, and this reference binds
  // into that one.
  const std::vector<std::string>& tails = interpreter.tails;
};

TEST_F(ChooseProtocolTest, EachChoiceSendsWithItsDriverThenUpdateRuns) {
  const std::pair<const char*, const char*> cases[] = {
      {"1\r", " /C C:\\DSZ\\dsz port 1 speed 14400 sz C:\\TAPEDL\\TESTFILE.ZIP > NULL"},
      {"2\r", " /C C:\\DSZ\\dsz port 1 speed 14400 sb -g C:\\TAPEDL\\TESTFILE.ZIP > NULL"},
      {"3\r", " /C C:\\DSZ\\dsz port 1 speed 14400 sb -k C:\\TAPEDL\\TESTFILE.ZIP > NULL"},
      {"4\r", " /C C:\\DSZ\\dsz port 1 speed 14400 sx C:\\TAPEDL\\TESTFILE.ZIP > NULL"},
  };
  for (const auto& [typed, transfer] : cases) {
    SCOPED_TRACE(typed);
    TearDown();
    SetUp();
    Choose(typed);
    // Comparing the whole list also fixes the order and rules out extra commands.
    EXPECT_EQ(tails, (std::vector<std::string>{" /C CD\\", transfer, " /C UPDATE TESTFILE.ZIP"}));
  }
}

TEST_F(ChooseProtocolTest, OnlyASuccessfulTransferIsCredited) {
  struct Case {
    const char* name;
    int code;  // the transfer's exit code
    bool credited;
  };
  const Case cases[] = {
      {"received", 0, true},
      {"failed", 1, false},
      {"cancelled by the caller", 2, false},
      {"driver killed", 128 + 9, false},
      {"driver not started", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    local.clear();
    // Only the transfer gets the case's code; the other commands succeed, so a missing update can
    // be put down to the transfer alone.
    interpreter.onRun = [&c](std::string_view tail) {
      return tail.find("dsz") != std::string_view::npos ? c.code : 0;
    };
    Choose("1\r");
    // Fatal, because the next line indexes tails[1].
    ASSERT_GE(tails.size(), 2u);
    EXPECT_NE(tails[1].find(" sz "), std::string::npos);
    EXPECT_EQ(tails.size(), c.credited ? 3u : 2u);
    EXPECT_EQ(Ran(" /C UPDATE TESTFILE.ZIP"), c.credited);
    EXPECT_EQ(Count("Transfer aborted.\r\n"), c.credited ? 0u : 1u);
  }
}

TEST_F(ChooseProtocolTest, ACreditUpdateCouldNotMakeIsToldToTheSysopAlone) {
  struct Case {
    const char* what;
    const char* dropFile;  // the control file's line 8
    int updateCode;
    const char* told;  // on the local screen and in the log; empty: nothing
  };
  // The credited case has to stay first: it records the caller's output that the later cases are
  // compared with.
  const Case cases[] = {
      {"credited", "DOOR.SYS", 0, ""},
      {"no drop file there", "NODE1\\DOOR32.SYS", 2, "TESTFILE.ZIP was not credited: there is no drop file "},
      {"caller not in the user file", "DOOR.SYS", 1, "TESTFILE.ZIP was not credited: \"ALICE\" (from "},
      {"another failure", "DOOR.SYS", 5, "TESTFILE.ZIP was not credited: update ended with code 5."},
  };
  std::string sentWhenCredited;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    control = std::string("\r\nC:\\TAPEDL\\\r\n\r\nC:\\DSZ\\\r\n1\r\n\r\nUSERS.DAT\r\n") + c.dropFile +
              "\r\n\r\n\r\n";
    SetUp();
    std::string drop;
    for (int line = 1; line <= 9; ++line) drop += "LINE" + std::to_string(line) + "\r\n";
    board->Write("DOOR.SYS", drop + "ALICE\r\n");
    CallerOnLine();
    local.clear();
    interpreter.onRun = [&c](std::string_view tail) {
      return tail.find("UPDATE") != std::string_view::npos ? c.updateCode : 0;
    };
    Choose("1\r");
    ASSERT_TRUE(Ran(" /C UPDATE TESTFILE.ZIP"));
    // A log that was never created counts as an empty one.
    const std::string log = std::filesystem::exists(board->path() / "DRL.LOG") ? board->Read("DRL.LOG") : "";
    if (*c.told == '\0') {
      EXPECT_EQ(local.find("not credited"), std::string::npos) << local;
      EXPECT_EQ(log, "");
      sentWhenCredited = sent;
      continue;
    }
    EXPECT_NE(local.find(c.told), std::string::npos) << local;
    EXPECT_NE(log.find("Download not credited at "), std::string::npos) << log;
    EXPECT_NE(log.find(c.told), std::string::npos) << log;
    // The caller's line carries what it carries after a credit, byte for byte.
    EXPECT_EQ(sent, sentWhenCredited);
  }
  // Without this, comparing empty output with empty output would pass and prove nothing.
  EXPECT_FALSE(sentWhenCredited.empty());
}

TEST_F(ChooseProtocolTest, TheDriverIsToldTheCallersTimeLeft) {
  struct Case {
    std::int32_t ticks;
    const char* seconds;
  };
  // 18.2 ticks a second, whole seconds; nothing once the time is used up.
  const Case cases[] = {{10 * kTicksPerMinute, "600"},
                        {1440 * kTicksPerMinute, "86400"},
                        {18, "0"},
                        {19, "1"},
                        {0, "0"},
                        {-500, "0"}};
  // Fractions are cut, not rounded: 18 ticks are 18 / 18.2 = 0.99 seconds and give 0, while 19
  // give 1.04 and so 1. A negative count gives 0 as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    TearDown();
    SetUp();
    Runtime().TicksLeft = c.ticks;
    dos->ticking = false;  // the time left stays as set while the panel waits
    std::string limit = "unset";
    interpreter.onRun = [&limit](std::string_view tail) {
      if (tail.find("dsz") != std::string_view::npos) {
        // Read while the driver's command is being run, the moment at which the variable has to
        // hold the limit.
        const char* value = std::getenv("REELHOUSE_TRANSFER_LIMIT");
        limit = value != nullptr ? value : "unset";
      }
      return 0;
    };
    Choose("4\r");
    EXPECT_EQ(limit, c.seconds);
  }
}

TEST_F(ChooseProtocolTest, OnlyAnExactChoiceCountsAndThePanelComesAgain) {
  // Eight lines are entered: empty, blank and 1, 1 and blank, 01, 5, z, 12 and 3. Each draws the
  // panel once, and the three tails show that the seven refused ones started nothing.
  Choose("\r 1\r1 \r01\r5\rz\r12\r3\r");
  EXPECT_EQ(Count("Protocols"), 8u);
  ASSERT_EQ(tails.size(), 3u);
  EXPECT_NE(tails[1].find(" sb -k "), std::string::npos);
}

TEST_F(ChooseProtocolTest, PanelLayoutAndTheCursorOnTheShadedCell) {
  std::optional<platform::Screen> atChoice;
  onRelease = [&] {
    // Keeps the screen of the first release, while the panel waits; later releases would replace
    // it with a later screen.
    if (!atChoice) atChoice = Screen();
  };
  Choose("1\r");
  ASSERT_TRUE(atChoice.has_value());
  const platform::Screen& s = *atChoice;
  EXPECT_EQ(s.RowText(12).substr(0, 44), "\xC9" + std::string(42, '\xCD') + "\xBB");
  EXPECT_EQ(s.RowText(13).substr(0, 44),
            "\xBA" + std::string(17, ' ') + "Protocols" + std::string(16, ' ') + "\xBA");
  EXPECT_EQ(s.RowText(14).substr(0, 44), "\xBA    [1]Zmodem                [2]Ymodem-G  \xBA");
  EXPECT_EQ(s.RowText(15).substr(0, 44), "\xBA    [3]Ymodem                [4]Xmodem    \xBA");
  EXPECT_EQ(s.RowText(16).substr(0, 44), "\xBA" + std::string(42, ' ') + "\xBA");
  EXPECT_EQ(s.RowText(17).substr(0, 44), "\xBA" + std::string(10, ' ') +
                                             "PROTOCOL CHOICE \xC4\xC4\xC4\x10 [\xB0]" + std::string(8, ' ') +
                                             "\xBA");
  EXPECT_EQ(s.RowText(18).substr(0, 44), "\xC8" + std::string(42, '\xCD') + "\xBC");
  EXPECT_EQ(s.At(1, 12).attr, 0x2F);  // white on green
  // The border, 10 blanks, 16 characters of prompt, the 4 of the arrow, a blank and the bracket
  // fill columns 1 to 33, so the shaded cell is column 34.
  EXPECT_EQ(s.CursorColumn(), 34);
  EXPECT_EQ(s.CursorRow(), 17);
  EXPECT_EQ(s.At(34, 17).ch, 0xB0);
}

TEST_F(ChooseProtocolTest, EmptyDszDirAndALongTailCutTo126) {
  control = "\r\n" + std::string(120, 'D') + "\\\r\n\r\n\r\n2\r\n\r\n\r\n\r\n\r\n\r\n";
  // The framework has already run SetUp with the default control text, so it is run again to parse
  // the new one.
  TearDown();
  SetUp();
  Choose("1\r");
  ASSERT_EQ(tails.size(), 3u);
  const std::string full = " /C dsz port 2 speed 14400 sz " + std::string(120, 'D') + "\\TESTFILE.ZIP > NULL";
  // The text before the directory takes 30 characters, so the cut at 126 keeps 96 of the 120 Ds
  // and drops the file name and the redirection.
  EXPECT_EQ(tails[1], full.substr(0, 126));
}

}  // namespace
}  // namespace reelhouse::door::testing
