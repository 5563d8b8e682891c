// The main block: control file, catalogue, and the caller's menu loop.
#include "door/dialogue/main_flow.h"

#include <string>

#include "common/control_file.h"
#include "common/dos_text.h"
#include "common/program_end.h"
#include "common/pstring.h"
#include "door/dialogue/catalogue_index.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/restored_copy_note.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

namespace {

constexpr std::string_view kCatalogueName = "FILELIST.DAT";

void ReadControlLines() {
  DialogueData& dialogue = Dialogue();
  // Deny none: update opens the same file while the door keeps it open.
  CheckIo(dialogue.ControlText.Open(kControlFileName, platform::kModeReadDenyNone), "OpenControlFile");
  std::string bytes;
  CheckIo(dialogue.ControlText.ReadAll(&bytes), "ReadControlFile");
  DosTextReader text(std::move(bytes));
  dialogue.ControlFile = ReadControlFile(text);
}

// The catalogue is missing: say so, wait for a key (left unread) and end.
[[noreturn]] void CatalogueMissing() {
  DoorClearScreen();
  DoorWrite("File List not found please report to Sysop.", true);
  DoorAwaitKey();
  EndProgram(0);
}

void OpenCatalogue() {
  DialogueData& dialogue = Dialogue();
  std::string path(dialogue.ControlFile.FileListDir.view());
  path += kCatalogueName;
  if (dialogue.Catalogue.Open(path, platform::kModeReadDenyNone) != 0) CatalogueMissing();
  // Now, before the caller has asked for anything: a search then reads one record.
  IndexCatalogue();
}

void MenuPass() {
  DialogueData& dialogue = Dialogue();
  DoorClearScreen();
  DoorWrite("Reelhouse version 1.00\xE1", true);
  DoorWrite("", true);
  ChooseDisplayMode(Door().AvatarAllowed ? "1234" : "12");
  DoorClearScreen();
  DoorTextColor(15, 15);
  DoorWrite("Enter [L] for File List and Descriptions or [D] to Download Files", true);
  dialogue.MenuKey = UpCaseChar(DoorReadKey());
  if (dialogue.MenuKey == 'D') {
    SearchCatalogue();
  } else if (dialogue.MenuKey == 'L') {
    BrowseCatalogue();
  }
  DoorWrite("Exit Reelhouse Y/N ? ", false);
  dialogue.ExitAnswer = UpCaseChar(DoorReadKey());
}

}  // namespace

int RunDialogue() {
  DialogueData& dialogue = Dialogue();
  ReadControlLines();
  DoorHoldNodeFolders(dialogue.ControlFile.DownloadDir.view());
  // Only now: the node is this door's, no other door's copy is in its folder.
  EraseCopyOfKilledDoor(dialogue.ControlFile.DownloadDir.view());
  OpenCatalogue();
  dialogue.ExitAnswer = 'N';
  while (UpCaseChar(dialogue.ExitAnswer) == 'N') MenuPass();
  CheckIo(dialogue.Catalogue.Close(), "CloseCatalogue");
  CheckIo(dialogue.ControlText.Close(), "CloseControlFile");
  return 0;
}

}  // namespace reelhouse::door
