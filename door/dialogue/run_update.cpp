// The credit: update gets the bare file name and finds the control file in
// HomeDir, which is current when it starts. A credit it could not make is
// told to the sysop; the caller's screen stays as it always was.
#include <string>

#include "common/caller_name_line.h"
#include "common/dos_text.h"
#include "common/program_end.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/found_file_steps.h"
#include "door/runtime/door_runtime.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_file.h"

namespace reelhouse::door {

namespace {

// update's end when no record of the user file carries the caller's name.
constexpr int kCallerNotFound = 1;

// The name update looked for, read the way it reads it.
std::string CallerNameIn(std::string_view dropFile) {
  platform::DosFile file;
  std::string bytes;
  if (file.Open(dropFile, platform::kModeReadOnly) != 0 || file.ReadAll(&bytes) != 0) return {};
  DosTextReader text(std::move(bytes));
  for (int line = 1; line < CallerNameLine(dropFile); ++line) text.SkipLine();
  return text.ReadLine(255);
}

void ReportLostCredit(int updateCode) {
  const DialogueData& dialogue = Dialogue();
  const ControlFile& control = dialogue.ControlFile;
  const std::string dropFile(control.CallerDropFile.view());
  std::string why;
  if (!DoorFileExists(dropFile)) {
    why = "there is no drop file " + DoorFullPath(dropFile) +
          " (line 8 of reelhous.ctl must name the drop file the board writes)";
  } else if (updateCode == kCallerNotFound) {
    why = "\"" + CallerNameIn(dropFile) + "\" (from " + DoorFullPath(dropFile) + ") is not in " +
          std::string(control.UserFilePath.view());
  } else {
    why = "update ended with code " + std::to_string(updateCode);
  }
  DoorReportToSysop("Download not credited",
                    dialogue.RequestedName.str() + " was not credited: " + why + ".");
}

}  // namespace

void RunUpdate() {
  const DialogueData& dialogue = Dialogue();
  CheckIo(platform::MakeDirectoryCurrent(dialogue.ControlFile.HomeDir.view()), "RunUpdateHomeDir");
  const int code = RunCommand(" /C UPDATE " + dialogue.RequestedName.str());
  if (code != 0) ReportLostCredit(code);
}

}  // namespace reelhouse::door
