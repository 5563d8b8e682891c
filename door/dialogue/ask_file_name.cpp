// The blue entry panel; it is drawn again until the caller types a name.
#include <string>

#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/main_flow.h"
#include "door/dialogue/panels.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

namespace {
constexpr std::uint8_t kPanelColumn = 6;
constexpr std::size_t kPanelWidth = 68;
constexpr std::uint8_t kFieldColumn = 59;  // the first shaded cell

std::string EntryLine() {
  std::string inner = " WHAT FILE DO YOU WANT TO DOWNLOAD?  ENTER FILE ";
  inner += "\xC4\xC4\x10 ";  // 196 196 16: an arrow into the field
  inner += std::string(12, '\xB0');
  inner += "  ";
  return PanelMiddle(inner);
}
}  // namespace

void AskFileName() {
  DialogueData& dialogue = Dialogue();
  do {
    DoorTextColor(15, 15);
    DoorTextBackground(1);
    DoorGotoXY(kPanelColumn, 10);
    DoorWrite(PanelTop(kPanelWidth), false);
    DoorGotoXY(kPanelColumn, 11);
    DoorWrite(EntryLine(), false);
    DoorGotoXY(kPanelColumn, 12);
    DoorWrite(PanelBottom(kPanelWidth), false);
    DoorGotoXY(kFieldColumn, 11);
    DoorReadLine(dialogue.RequestedName);
  } while (dialogue.RequestedName.empty());
  DoorTextBackground(0);
}

}  // namespace reelhouse::door
