// The door run locally (/L) on a terminal, as a sysop tries it out: keys typed
// on a pseudo-terminal, the screen read back through a terminal emulator.

#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "common/file_list_record.h"
#include "support/catalogue.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"

namespace reelhouse {
namespace {

using testing_support::CatalogueBytes;
using testing_support::Entry;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;

class DoorLocalE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    board.Write("reelhous.ctl", "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\n\r\n\r\n");
    board.Write(
        "FILELIST.DAT",
        CatalogueBytes({FileListRecord{}, Entry("TESTFILE.ZIP", "001", "Line one", "Line two", "Line three"),
                        Entry("OTHER.ARJ", "001", "a", "b", "c")}));
  }

  void Start() {
    PtyOptions options;
    options.argv = {std::string(REELHOUSE_BIN_DIR) + "/reelhous", "/L"};
    options.env = {"REELHOUSE_CONSOLE", "REELHOUSE_DRIVES", "REELHOUSE_DOSDIRS", "REELHOUSE_DIR_HANDOVER",
                   "TERM=xterm-256color"};
    options.cwd = board.path().string();
    door = std::make_unique<PtyProcess>(options);
  }

  void Keys(const std::string& keys, const std::string& thenShown) {
    door->Write(keys);
    ASSERT_TRUE(door->WaitForText(thenShown))
        << "waiting for \"" << thenShown << "\" after \"" << keys << "\"; the screen:\n"
        << door->screen().Text();
  }

  // Past the title and the display-mode menu to the main menu.
  void ToMainMenu() {
    ASSERT_TRUE(door->WaitForText("\"M\" Direct Video Monochrome")) << door->screen().Text();
    Keys("c", "Enter [L] for File List and Descriptions or [D] to Download Files");
  }

  void ExpectEndsWith(int expected) {
    const auto code = door->WaitExit();
    ASSERT_TRUE(code.has_value()) << door->screen().Text();
    EXPECT_EQ(*code, expected);
  }

  // The terminal is back in its cooked mode once the door has ended.
  void ExpectTerminalRestored() {
    termios mode{};
    ASSERT_EQ(tcgetattr(door->Master(), &mode), 0);
    EXPECT_NE(mode.c_lflag & ICANON, 0u);
    EXPECT_NE(mode.c_lflag & ECHO, 0u);
    EXPECT_NE(door->Output().rfind("\x1b[?25h"), std::string::npos);  // cursor shown again
  }

  TempDir board;
  std::unique_ptr<PtyProcess> door;
};

TEST_F(DoorLocalE2e, TitleMenuBrowseSearchAndExit) {
  Start();
  ASSERT_TRUE(door->WaitForText("\"M\" Direct Video Monochrome")) << door->screen().Text();
  EXPECT_EQ(door->screen().RowTrimmed(1), "Reelhouse version 1.00ß");  // code page 437's 225
  EXPECT_TRUE(door->screen().Contains("Before we get started, please pick a display mode:"));
  EXPECT_TRUE(door->screen().Contains("\"1\" ANSI Color"));
  EXPECT_TRUE(door->screen().Contains("\"2\" ANSI Monochrome"));
  EXPECT_TRUE(door->screen().Contains("\"C\" Direct Video Color"));
  EXPECT_FALSE(door->screen().Contains("AVATAR"));
  {
    termios mode{};
    ASSERT_EQ(tcgetattr(door->Master(), &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);  // raw while the door runs
  }
  Keys("c", "Enter [L] for File List and Descriptions or [D] to Download Files");

  Keys("l", "Hit [C]ontinue or [Q]uit");
  EXPECT_TRUE(door->screen().Contains("Filename = TESTFILE.ZIP"));
  EXPECT_TRUE(door->screen().Contains("Description Line 3 : Line three"));
  Keys("c", "Filename = OTHER.ARJ");
  Keys("c", "Exit Reelhouse Y/N ?");  // the last record ends the browse

  Keys("n", "\"M\" Direct Video Monochrome");
  Keys("m", "Enter [L]");
  Keys("d", "WHAT FILE DO YOU WANT TO DOWNLOAD?");
  EXPECT_TRUE(door->screen().Contains("There is one thing you need to know first."));
  EXPECT_EQ(door->screen().Span(1, 1, 3), "╔══");
  // The field, then the cursor put in it: the panel's last write.
  EXPECT_TRUE(door->WaitUntil([](const auto& s) {
    return s.Span(11, 55, 60) == "──► ░░" && s.CursorRow() == 11 && s.CursorCol() == 59;
  })) << door->screen().Text();
  Keys("testfile.zip\r", "**Note [S] command only works on .ZIP and .ARJ files**");
  EXPECT_TRUE(door->screen().Contains("Volume = 001"));  // the window scrolled the name off
  Keys("x", "Exit Reelhouse Y/N ?");                     // neither [S] nor [D]: nothing is sent

  door->Write("n");
  ToMainMenu();
  Keys("D", "ENTER FILE");
  Keys("NOSUCH.ZIP\r", "Searching...FILE NOT FOUND");
  Keys("", "Exit Reelhouse Y/N ?");
  door->Write("y");
  ExpectEndsWith(0);
  ExpectTerminalRestored();
}

TEST_F(DoorLocalE2e, MissingCatalogueScreen) {
  board.Write("FILELIST.DAT", "");
  std::filesystem::remove(board.path() / "FILELIST.DAT");
  Start();
  ASSERT_TRUE(door->WaitForText("File List not found please report to Sysop.")) << door->screen().Text();
  EXPECT_TRUE(door->Running());
  door->Write("x");
  ExpectEndsWith(0);
  ExpectTerminalRestored();
}

TEST_F(DoorLocalE2e, F10EndsTheDoorFromAnyPrompt) {
  Start();
  ToMainMenu();
  door->Write("\x1b[21~");  // F10 from an xterm
  ExpectEndsWith(0);
  ExpectTerminalRestored();
}

TEST_F(DoorLocalE2e, TerminateAndHangupSignalsEndThroughTheExitSteps) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Start();
    ToMainMenu();
    door->Signal(signal);
    ExpectEndsWith(0);
    ExpectTerminalRestored();
  }
}

}  // namespace
}  // namespace reelhouse
