#pragma once
// A board with one taped file and two callers, the door run on it as a board
// runs it (/C:1, a drop file, the sysop's screen on a pseudo-terminal of its
// own), the caller on the UART model over a pseudo-terminal or on a telnet
// socket behind the FOSSIL. A test class says which line (LineKind).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/file_list_record.h"
#include "e2e/board_fixture.h"
#include "support/board_files.h"
#include "support/door_on_line.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/terminal_side.h"
#include "support/vterm_screen.h"
#include "update/update.h"

namespace reelhouse::testing_support {

using namespace std::chrono_literals;

class RemoteRoadBoard : public DoorOnBoardTest<> {
 protected:
  [[nodiscard]] virtual Line LineKind() const = 0;

  void SetUp() override {
    board.Write("reelhous.ctl", kDoorSysControl);
    // Every byte value, IAC and the flow-control characters among them.
    sent = EveryByte(120000);
    ASSERT_NO_FATAL_FAILURE(MakePlainBinBoard(board, sent));
    WriteAliceDropFile(board);
  }

  void Start() {
    PtyOptions options = DoorOptions({"/C:1", "/6"}, tapeLibrary);
    options.env.insert(options.env.end(), moreEnv.begin(), moreEnv.end());
    options.controllingTerminal = doorHasTerminal;
    options.signalsBlockedAndIgnored = signalsBlockedAndIgnored;
    // The door's own terminal gets the children's reports: StartOnLine reads it too.
    StartOnLine(options, LineKind() == Line::Telnet);
  }

  // The door and both ends of its line let go (a door still running is
  // killed), for a door started on the same node again.
  void Forget() {
    caller.reset();
    localScreen.reset();
    door.reset();
    callerPty.reset();
    if (telnetFd >= 0) close(telnetFd);
    telnetFd = -1;
  }

  // Search and found: the restore has begun.
  void ToRestore() {
    Start();
    ASSERT_TRUE(caller->WaitForText("\"2\" ANSI Monochrome")) << caller->Text();
    Keys("1", "Enter [L] for File List");
    Keys("d", "ENTER FILE");
    Keys("plain.bin\r", "Please WAIT!!!!");
  }

  // Search, found, restore, [D]: the protocol panel is up on both screens.
  void ToProtocolPanel() {
    ToRestore();
    ASSERT_TRUE(caller->WaitForText("**Note [S]")) << caller->Text();
    ASSERT_TRUE(std::filesystem::exists(board.path() / "DL" / "PLAIN.BIN"));
    Keys("D", "PROTOCOL CHOICE");
    // The panel ends with the cursor put in its field: every byte of it
    // has come on the caller's line. The sysop's screen shows it too (read,
    // so that a full terminal holds nothing up).
    ASSERT_TRUE(caller->WaitUntil([&] {
      const std::size_t panel = caller->Data().rfind("PROTOCOL CHOICE");
      return panel != std::string::npos && caller->Data().find("\x1B[17;34H", panel) != std::string::npos;
    })) << caller->Text();
    ASSERT_TRUE(localScreen->WaitForText("PROTOCOL CHOICE")) << localScreen->Text();
  }

  void ExpectCredited(std::uint16_t count, std::uint32_t kilobytes) {
    const std::string users = board.Read("USERS.DAT");
    const std::size_t alice = update::kUserRecordSize;
    EXPECT_EQ(Little(users, alice + update::kDownloadCountOffset, 2), count);
    EXPECT_EQ(Little(users, alice + update::kDownloadKilobytesOffset, 4), kilobytes);
    EXPECT_EQ(Little(users, update::kDownloadCountOffset, 2), 0u);
  }

  // A folder of volumes, or a tape device that holds the one volume.
  std::filesystem::path tapeLibrary = board.path() / "tapes";
  // The door's own terminal is its controlling terminal.
  bool doorHasTerminal = true;
  // Entries for the door's environment besides the board's.
  std::vector<std::string> moreEnv;
  // Started as a board that blocks and ignores every signal starts it.
  bool signalsBlockedAndIgnored = false;
  std::string sent;
};

}  // namespace reelhouse::testing_support
