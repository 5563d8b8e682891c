// The browse: one entry at a time from record 1, with its three description
// lines, until the caller quits or the last record has been shown.
#include "common/pstring.h"
#include "door/dialogue/catalogue_file.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/main_flow.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

void BrowseCatalogue() {
  DialogueData& dialogue = Dialogue();
  dialogue.BrowseRecord = 0;
  FollowReplacedCatalogue();
  for (;;) {
    // A signed 16-bit record number, as the catalogue's record numbers are.
    dialogue.BrowseRecord = static_cast<std::int16_t>(dialogue.BrowseRecord + 1);
    SeekCatalogue(dialogue.BrowseRecord);
    ReadCatalogue();
    const bool last = CatalogueAtEnd();
    const FileListRecord& record = dialogue.CurrentRecord;
    // The entry and its question are one screen: they go out together.
    DoorWriteLines({{"Filename = ", record.FileName},
                    {"Description Line 1 : ", record.Description1},
                    {"Description Line 2 : ", record.Description2},
                    {"Description Line 3 : ", record.Description3},
                    {},
                    {"Hit [C]ontinue or [Q]uit", {}}});
    const bool quit = UpCaseChar(DoorReadKey()) == 'Q';
    DoorWrite("", true);
    if (quit || last) break;
  }
  RewindCatalogue();
}

}  // namespace reelhouse::door
