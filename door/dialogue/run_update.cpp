// The credit: update gets the bare file name and finds the control file in
// HomeDir, which is current when it starts.
#include <string>

#include "common/program_end.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/found_file_steps.h"
#include "platform/current_dir.h"

namespace reelhouse::door {

void RunUpdate() {
  const DialogueData& dialogue = Dialogue();
  CheckIo(platform::MakeDirectoryCurrent(dialogue.ControlFile.HomeDir.view()), "RunUpdateHomeDir");
  RunCommand(" /C UPDATE " + dialogue.RequestedName.str());
}

}  // namespace reelhouse::door
