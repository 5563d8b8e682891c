// The red panel that explains what the caller is about to be asked.
#include <string>

#include "door/dialogue/main_flow.h"
#include "door/dialogue/panels.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

namespace {
constexpr std::size_t kHelpPanelWidth = 79;

std::string Padded(std::size_t before, std::string_view text, std::size_t after) {
  return std::string(before, ' ') + std::string(text) + std::string(after, ' ');
}
}  // namespace

void ShowHelpPanel() {
  DoorTextColor(15, 15);
  DoorTextBackground(4);
  // The window stays at rows 1 to 15 from here on; nothing sets it back.
  DoorWindow(1, 1, 80, 15);
  DoorWrite(PanelTop(kHelpPanelWidth), true);
  DoorWrite(
      PanelMiddle(Padded(3, "This program will ask you first for the file name you want to download.", 3)),
      true);
  DoorWrite(PanelMiddle(Padded(3, "There is one thing you need to know first.", 32)), true);
  DoorWrite(PanelMiddle(Padded(16, "1.  What is the file name. EXAMPLE:  TESTFILE.ZIP", 12)), true);
  DoorWrite(PanelMiddle(Padded(3, "If the file is in any of the tape file bases it will be on", 16)), true);
  DoorWrite(PanelMiddle(Padded(3, "the tape backup drive.", 52)), true);
  DoorWrite(PanelBottom(kHelpPanelWidth), true);
  DoorTextBackground(0);
}

}  // namespace reelhouse::door
