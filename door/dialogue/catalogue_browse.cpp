// The browse: one entry at a time from record 1, with its three description
// lines, until the caller quits or the last record has been shown.
#include <algorithm>
#include <cstring>

#include "common/pstring.h"
#include "door/dialogue/catalogue_file.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/main_flow.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

namespace {
void WriteLabelled(std::string_view label, std::string_view text) {
  // DoorWrite keeps 255 characters of a line: so does this, off the heap,
  // in a buffer that nothing clears first.
  char line[255];
  const std::size_t labelSize = std::min(label.size(), sizeof line);
  const std::size_t textSize = std::min(text.size(), sizeof line - labelSize);
  if (labelSize > 0) std::memcpy(line, label.data(), labelSize);
  if (textSize > 0) std::memcpy(line + labelSize, text.data(), textSize);
  DoorWrite(std::string_view(line, labelSize + textSize), true);
}
}  // namespace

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
    WriteLabelled("Filename = ", record.FileName);
    WriteLabelled("Description Line 1 : ", record.Description1);
    WriteLabelled("Description Line 2 : ", record.Description2);
    WriteLabelled("Description Line 3 : ", record.Description3);
    DoorWrite("", true);
    DoorWrite("Hit [C]ontinue or [Q]uit", true);
    const bool quit = UpCaseChar(DoorReadKey()) == 'Q';
    DoorWrite("", true);
    if (quit || last) break;
  }
  RewindCatalogue();
}

}  // namespace reelhouse::door
