#pragma once
// The board the whole-program tests run the door on, as a board would set it
// up: downloads into C:\DL\, the volumes in tapes/, the catalogue with one
// taped file, the two callers, the door's environment pointing at all of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/board_files.h"
#include "support/catalogue.h"
#include "support/temp_dir.h"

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

}  // namespace reelhouse::testing_support
