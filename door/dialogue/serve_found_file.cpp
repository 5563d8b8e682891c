// The found-file dialogue: panel, restore from tape, the [S]/[D] question,
// and the clean-up that runs on every way out, so the restored copy never
// outlives the download. Should the program end while a restored copy
// exists (time-out, carrier loss, the sysop's keys, a run-time error), an
// exit step erases it.
#include "door/dialogue/serve_found_file.h"

#include <cstdlib>
#include <string>

#include "common/program_end.h"
#include "common/pstring.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/found_file_steps.h"
#include "door/dialogue/panels.h"
#include "door/dialogue/restored_copy_note.h"
#include "door/runtime/door_runtime.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"

namespace reelhouse::door {

namespace {

constexpr std::size_t kFoundPanelWidth = 26;

void ErasePendingCopy() {
  std::string& pending = Dialogue().PendingCopy;
  if (pending.empty()) return;
  if (DoorFileExists(pending)) (void)DoorEraseFile(pending);
  // A copy that could not be erased stays noted for the next door.
  if (!DoorFileExists(pending)) ForgetRestoredCopy();
  pending.clear();
}

void FoundPanel() {
  DoorTextColor(15, 15);
  DoorTextBackground(4);
  const std::string lines[] = {
      PanelTop(kFoundPanelWidth),
      PanelMiddle(" YOUR FILE WAS FOUND IN "),
      PanelMiddle(" THE CURRENT FILE LIST  "),
      PanelMiddle("   FOR THE TAPE DRIVE!  "),
      PanelBottom(kFoundPanelWidth),
  };
  std::uint8_t row = 4;
  for (const std::string& line : lines) {
    DoorGotoXY(20, row++);
    DoorWrite(line, true);
  }
  DoorTextBackground(0);
}

void Restore() {
  DialogueData& dialogue = Dialogue();
  // tape takes its file and destination from these two variables.
  setenv("FILENAM", dialogue.RequestedName.str().c_str(), 1);
  setenv("RESTOREPATH", dialogue.ControlFile.DownloadDir.str().c_str(), 1);
  dialogue.PendingCopy = DoorFullPath(ArchivePath());
  std::string tail(" /C ");
  tail += dialogue.ControlFile.TapeDir.view();
  tail += "TAPE RESTORE ";
  tail += kRestoreArgument;
  tail += " /O/P/V=";
  tail += dialogue.CurrentRecord.Volume.view();
  tail += ' ';
  tail += kOutputRedirect;
  NoteRestoredCopy(dialogue.PendingCopy);
  RunCommand(tail);
  ArmRestoredCopy(dialogue.PendingCopy);
}

void SeeInside() {
  const std::string extension = ArchiveExtension(Dialogue().RequestedName.view());
  if (extension == ".ZIP") {
    ListZipMembers();
  } else if (extension == ".ARJ") {
    ListArjMembers();
  }
  DoorWrite("", true);
  DoorWrite("Press Any Key To Continue", true);
  // The key stays waiting: it is the first key of the next input.
  DoorAwaitKey();
  DoorClearScreen();
  bool deleted = false;
  if (extension == ".ZIP") {
    deleted = DeleteZipMembers();
  } else if (extension == ".ARJ") {
    deleted = DeleteArjMembers();
  }
  // The archivers remove an archive whose last member was deleted: there is
  // nothing left to send or to credit.
  if (deleted && !DoorFileExists(ArchivePath())) {
    DoorWrite("Archive is empty.", true);
    return;
  }
  ChooseProtocol();
}

void CleanUp() {
  DialogueData& dialogue = Dialogue();
  EraseNullFile();
  CheckIo(platform::MakeDirectoryCurrent("C:\\"), "CleanUpRoot");
  // The piped Y answers ERASE's question; no blank before the redirection.
  RunCommand(" /C ECHO Y | ERASE " + ArchivePath() + std::string(kOutputRedirect));
  // The copy is gone unless the erase failed; then the exit step still has it.
  if (!DoorFileExists(dialogue.PendingCopy)) {
    dialogue.PendingCopy.clear();
    ForgetRestoredCopy();
  }
  CheckIo(platform::MakeDirectoryCurrent(dialogue.ControlFile.HomeDir.view()), "CleanUpHomeDir");
  EraseNullFile();
}

}  // namespace

std::string ArchivePath() {
  const DialogueData& dialogue = Dialogue();
  return dialogue.ControlFile.DownloadDir.str() + dialogue.RequestedName.str();
}

std::string ArchiveExtension(std::string_view requestedName) {
  std::string_view name = requestedName.substr(0, 79);
  const auto cut = name.find_last_of("\\:");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot, 4));
}

void ServeFoundFile() {
  const DialogueData& dialogue = Dialogue();
  // One step per serving keeps it in force however the exit steps were set
  // up; only the first to run finds a copy to erase.
  AddExitStep(ErasePendingCopy);

  DoorClearScreen();
  DoorWrite("Filename = ", false);
  DoorWrite(dialogue.CurrentRecord.FileName, true);
  DoorWrite("Volume = ", false);
  DoorWrite(dialogue.CurrentRecord.Volume, true);
  FoundPanel();
  DoorWrite("It will take a second to restore file to HD.  Please WAIT!!!!", true);
  Restore();
  DoorWrite("File has been restored....", true);
  DoorWrite("", true);
  DoorWrite("[S]ee inside of archive and delete unwanted files.", true);
  DoorWrite("[D]ownload file with deleting any files inside of the archive.", true);
  DoorWrite("", true);
  DoorWrite("**Note [S] command only works on .ZIP and .ARJ files**", true);

  const char key = UpCaseChar(DoorReadKey());
  if (key == 'S') {
    SeeInside();
  } else if (key == 'D') {
    ChooseProtocol();
  }
  CleanUp();
}

}  // namespace reelhouse::door
