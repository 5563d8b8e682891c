// The sysop makes a catalogue with listedit, and the door finds what it wrote:
// the two programs share FILELIST.DAT whatever the case of its name, and a
// door already in a call finds what an import added meanwhile.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/pty_process.h"
#include "support/temp_dir.h"

namespace reelhouse {
namespace {

using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;

// Runs one program on its own pseudo-terminal with the board directory as working directory, so
// the editor and the door started on the same board share its files. A non-empty tapes goes into
// the environment list as REELHOUSE_TAPES=path; an empty one adds the bare name, like the other
// entries without a value.
std::unique_ptr<PtyProcess> StartOn(const TempDir& board, std::vector<std::string> argv,
                                    const std::string& tapes = "") {
  PtyOptions options;
  options.argv = std::move(argv);
  options.env = {"REELHOUSE_CONSOLE",      "REELHOUSE_DRIVES", "REELHOUSE_DOSDIRS",
                 "REELHOUSE_DIR_HANDOVER", "COMSPEC",          "TERM=xterm-256color"};
  options.env.push_back(tapes.empty() ? "REELHOUSE_TAPES" : "REELHOUSE_TAPES=" + tapes);
  options.cwd = board.path().string();
  return std::make_unique<PtyProcess>(options);
}

// ASSERT_TRUE returns from this helper only: after a failed wait the calling test carries on with
// its next step.
void Keys(PtyProcess& program, const std::string& keys, const std::string& thenShown) {
  program.Write(keys);
  ASSERT_TRUE(program.WaitForText(thenShown))
      << "waiting for \"" << thenShown << "\" after \"" << keys << "\"; the screen:\n"
      << program.screen().Text();
}

// No FILELIST.DAT is written here, so the record the door shows can only come from the editor. The
// door is started after the editor has ended.
TEST(ListEditAndDoor, TheDoorFindsTheNameTheEditorStored) {
  TempDir board;
  board.Write("reelhous.ctl", "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\n\r\n\r\n");

  auto editor = StartOn(board, {std::string(REELHOUSE_BIN_DIR) + "/listedit"});
  ASSERT_TRUE(editor->WaitForText("Press any key to continue...")) << editor->screen().Text();
  // The waiting key is the first command: change record 1, typed in lower case.
  Keys(*editor, "c", "New Filename:");
  Keys(*editor, "mine.zip\r", "New Volume:");
  Keys(*editor, "v07\r", "New Description Line 1:");
  Keys(*editor, "made by the editor\r", "New Description Line 2:");
  Keys(*editor, "\r", "New Description Line 3:");
  Keys(*editor, "\r", "Filename: MINE.ZIP");
  editor->Write("q");
  // WaitExit gives an optional, and an empty one is not equal to 0, so an editor that does not end
  // fails here too.
  ASSERT_EQ(editor->WaitExit(), 0);

  auto door = StartOn(board, {std::string(REELHOUSE_BIN_DIR) + "/reelhous", "/L"});
  ASSERT_TRUE(door->WaitForText("\"C\" Direct Video Color")) << door->screen().Text();
  Keys(*door, "1", "Enter [L] for File List and Descriptions or [D] to Download Files");
  Keys(*door, "l", "Hit [C]ontinue or [Q]uit");
  EXPECT_TRUE(door->screen().Contains("Filename = MINE.ZIP"));
  // Typed in lower case, expected in capitals, like the name and the volume.
  EXPECT_TRUE(door->screen().Contains("Description Line 1 : MADE BY THE EDITOR"));
  Keys(*door, "q", "Exit Reelhouse Y/N ?");
  Keys(*door, "n", "\"C\" Direct Video Color");
  Keys(*door, "1", "Enter [L]");
  Keys(*door, "d", "ENTER FILE");
  // "ENTER FILE" can be on the screen before the panel is complete; the cursor in the input field
  // shows that the name can be typed.
  ASSERT_TRUE(door->WaitUntil([](const auto& s) { return s.CursorRow() == 11 && s.CursorCol() == 59; }));
  Keys(*door, "Mine.Zip\r", "**Note [S] command only works on .ZIP and .ARJ files**");
  EXPECT_TRUE(door->screen().Contains("Volume = V07"));
  EXPECT_TRUE(door->screen().Contains("YOUR FILE WAS FOUND IN"));
  Keys(*door, "x", "Exit Reelhouse Y/N ?");  // neither [S] nor [D]
  door->Write("y");
  EXPECT_EQ(door->WaitExit(), 0);
}

// Each tape holds one file. Only 001 is imported before the door starts, so NEW.TXT must first be
// missed and then, after 002 is imported, be found by the same door process.
TEST(ListEditAndDoor, ADoorInACallFindsWhatAnImportAddedMeanwhile) {
  TempDir board;
  board.Write("reelhous.ctl", "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\n\r\n\r\n");
  board.Write("TAPES/OLD.TXT", "old");
  board.Write("TAPES/NEW.TXT", "new");
  const std::string tapes = (board.path() / "TAPES").string();
  ASSERT_EQ(std::system(("cd " + tapes + " && tar -cf 001.tar OLD.TXT && tar -cf 002.tar NEW.TXT").c_str()),
            0);
  const std::string listEdit = std::string(REELHOUSE_BIN_DIR) + "/listedit";
  // Returns after the import has ended, so the lookup that follows cannot run ahead of it.
  const auto import = [&](const std::string& volume) {
    auto run = StartOn(board, {listEdit, "IMPORT", volume, "/Q"}, tapes);
    const auto code = run->WaitExit();
    EXPECT_EQ(code, 0) << run->Output();
  };
  import("001");

  auto door = StartOn(board, {std::string(REELHOUSE_BIN_DIR) + "/reelhous", "/L"});
  ASSERT_TRUE(door->WaitForText("\"C\" Direct Video Color")) << door->screen().Text();
  // Whether the door found the name: it says one or the other.
  const auto found = [&](const std::string& name) {
    // Each lookup has to begin at the display-mode menu.
    Keys(*door, "1", "Enter [L] for File List and Descriptions or [D] to Download Files");
    Keys(*door, "d", "ENTER FILE");
    door->Write(name + "\r");
    bool served = false;
    // Waiting for either answer lets a miss end the wait at once instead of by timeout; served
    // keeps which one came.
    EXPECT_TRUE(door->WaitUntil([&](const auto& s) {
      served = s.Contains("Filename = " + name);
      return served || s.Contains("FILE NOT FOUND");
    })) << door->screen().Text();
    return served;
  };
  EXPECT_FALSE(found("NEW.TXT"));
  // Declining to exit brings back the display-mode menu, where the next lookup starts, without
  // ending the door.
  Keys(*door, "n", "\"C\" Direct Video Color");

  // The import renames its new catalogue over the one the door has open.
  import("002");
  // A descriptor opened before the rename still refers to the old file, so this passes only if the
  // door opens the catalogue by name again.
  EXPECT_TRUE(found("NEW.TXT")) << door->screen().Text();
  Keys(*door, "x", "Exit Reelhouse Y/N ?");  // neither [S] nor [D]
  door->Write("y");
  EXPECT_EQ(door->WaitExit(), 0);
}

}  // namespace
}  // namespace reelhouse
