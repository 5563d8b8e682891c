#pragma once
// The board the whole-program tests run the door on, as a board would set it
// up: downloads into C:\DL\, the volumes in tapes/, the catalogue with one
// taped file, the two callers, the door's environment pointing at all of it;
// and the fixture that holds the door on it with the terminals in front.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/board_files.h"
#include "support/catalogue.h"
#include "support/door_on_line.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/terminal_side.h"

namespace reelhouse::testing_support {

// reelhous.ctl with the drop file update reads (line 8) at C:\DOOR.SYS.
inline constexpr const char* kDoorSysControl =
    "\r\nC:\\DL\\\r\n\r\n\r\n1\r\n\r\nC:\\USERS.DAT\r\nC:\\DOOR.SYS\r\n\r\n\r\n";

// DL/ and tapes/; PLAIN.BIN alone in the catalogue, holding `plain` and
// taped on volume 001; the two callers of USERS.DAT. The control file is the
// test's own.
inline void MakePlainBinBoard(TempDir& board, const std::string& plain) {
  const auto root = board.path();
  std::filesystem::create_directories(root / "DL");
  std::filesystem::create_directories(root / "tapes");
  board.Write("FILELIST.DAT", CatalogueBytes({Entry(""), Entry("PLAIN.BIN")}));
  board.Write("work/PLAIN.BIN", plain);
  ASSERT_EQ(
      std::system(("cd " + (root / "work").string() + " && tar -cf ../tapes/001.tar PLAIN.BIN").c_str()), 0);
  WriteTwoCallers(board);
}

// The door's own drop file: caller 2, on line 1, not local, 30 minutes.
inline void WriteAliceDropFile(TempDir& board) {
  board.Write("SFDOORS.DAT", "2\r\nALICE\r\nx\r\nx\r\n1\r\n1\r\n30\r\n");
}

// The door's environment on the board in root: what the test's own may hold of the
// line and the folders is cleared, the rest names the board, its tapes and
// the local screen (consoleEntry: REELHOUSE_CONSOLE=..., or the bare name
// for none). The test adds its line.
inline std::vector<std::string> DoorEnvironment(const std::filesystem::path& root,
                                                const std::filesystem::path& tapes,
                                                const std::string& consoleEntry) {
  return {"REELHOUSE_DOSDIRS",
          "REELHOUSE_DIR_HANDOVER",
          "REELHOUSE_LINE",
          "REELHOUSE_FOSSIL",
          "TERM=xterm-256color",
          "COMSPEC=" + Bin("doscmd"),
          "REELHOUSE_DRIVES=C=" + root.string(),
          "REELHOUSE_TAPES=" + tapes.string(),
          consoleEntry};
}

// A fixture (on Test or TestWithParam) holding a door on the board: the local
// screen's pseudo-terminal, the caller's end of the line (a pseudo-terminal
// or a telnet socket) and the two sides the test reads. At the end the door
// goes first, then the caller's socket: a door that outlives its line would
// see the caller hang up.
template <class Base = ::testing::Test>
class DoorOnBoardTest : public Base {
 protected:
  void TearDown() override {
    caller.reset();
    door.reset();
    if (telnetFd >= 0) close(telnetFd);
    telnetFd = -1;
  }

  // The door run in the board's root with these arguments, its environment
  // naming the board, its tapes (a library other than tapes/ when given) and
  // the local screen's pseudo-terminal, or no local screen at all.
  [[nodiscard]] PtyOptions DoorOptions(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& tapes = {}, bool withLocalScreen = true) {
    PtyOptions options;
    options.argv = {Bin("reelhous")};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.env =
        DoorEnvironment(board.path(), tapes.empty() ? board.path() / "tapes" : tapes,
                        withLocalScreen ? "REELHOUSE_CONSOLE=" + local.SlavePath() : "REELHOUSE_CONSOLE");
    options.cwd = board.path().string();
    return options;
  }

  // The door started on the caller's line (StartDoorOnLine), both sides read
  // with code page 437's graphics as '#': only the texts are judged. Reading
  // the caller's side reads the local screen and the door's own terminal too.
  void StartOnLine(const PtyOptions& options, bool onTelnet) {
    lineFd = StartDoorOnLine(options, onTelnet, callerPty, telnetFd, door);
    ASSERT_GE(lineFd, 0) << "no loopback pair for the telnet line";
    caller = std::make_unique<TerminalSide>(lineFd,
                                            TerminalSideOptions{.telnet = onTelnet, .highBytesAsHash = true});
    localScreen =
        std::make_unique<TerminalSide>(local.Master(), TerminalSideOptions{.highBytesAsHash = true});
    caller->alsoPump = [this] {
      localScreen->Pump();
      door->Pump();
    };
    localScreen->alsoPump = [this] { door->Pump(); };
  }

  // The caller types keys, then the caller's screen shows thenShown; a
  // failure shows both screens.
  void Keys(const std::string& keys, const std::string& thenShown) {
    caller->Write(keys);
    ASSERT_TRUE(caller->WaitForText(thenShown))
        << "after \"" << keys << "\" waiting for \"" << thenShown << "\"; the caller's screen:\n"
        << caller->Text() << "\nthe local screen:\n"
        << (localScreen ? (localScreen->Pump(), localScreen->Text()) : std::string("(none)"));
  }

  TempDir board;
  Pty local;
  std::unique_ptr<Pty> callerPty;
  int telnetFd = -1;
  int lineFd = -1;  // the caller's end of the line
  std::unique_ptr<PtyProcess> door;
  std::unique_ptr<TerminalSide> caller;
  std::unique_ptr<TerminalSide> localScreen;
};

}  // namespace reelhouse::testing_support
