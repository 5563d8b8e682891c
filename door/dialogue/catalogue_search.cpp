// The search: the first record whose name equals the caller's, in file order.
#include "common/pstring.h"
#include "door/dialogue/catalogue_file.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/main_flow.h"
#include "door/dialogue/serve_found_file.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

void SearchCatalogue() {
  DialogueData& dialogue = Dialogue();
  RewindCatalogue();
  ShowHelpPanel();
  AskFileName();
  UpCaseInPlace(dialogue.RequestedName);
  // After the name is typed: an import finished meanwhile counts.
  FollowReplacedCatalogue();
  DoorWrite("", true);
  DoorWrite("Searching...", false);
  // Exact comparison: a blank or any other difference is no match, and the
  // blank record 0 never matches since the name is never empty. The first
  // match in file order wins; a match in the last record is served too.
  if (ReadCatalogueUntilNamed(dialogue.RequestedName.view())) {
    DoorWrite("Filename found = ", false);
    DoorWrite(dialogue.CurrentRecord.FileName, true);
    ServeFoundFile();
    return;
  }
  DoorWrite("FILE NOT FOUND", true);
}

}  // namespace reelhouse::door
