// The green protocol panel, drawn again at the same place until the caller
// types one of the four choices exactly.
#include <string>

#include "common/pstring.h"
#include "door/dialogue/found_file_steps.h"
#include "door/dialogue/panels.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

namespace {

constexpr std::size_t kProtocolPanelWidth = 44;

void DrawProtocolPanel() {
  std::string choiceLine(10, ' ');
  choiceLine += "PROTOCOL CHOICE \xC4\xC4\xC4\x10 [\xB0]";
  choiceLine += std::string(8, ' ');
  const std::string lines[] = {
      PanelTop(kProtocolPanelWidth),
      PanelMiddle(std::string(17, ' ') + "Protocols" + std::string(16, ' ')),
      PanelMiddle("    [1]Zmodem                [2]Ymodem-G  "),
      PanelMiddle("    [3]Ymodem                [4]Xmodem    "),
      PanelMiddle(std::string(42, ' ')),
      PanelMiddle(choiceLine),
      PanelBottom(kProtocolPanelWidth),
  };
  std::uint8_t row = 12;
  for (const std::string& line : lines) {
    DoorGotoXY(1, row++);
    DoorWrite(line, true);
  }
}

}  // namespace

void ChooseProtocol() {
  bool chosen = false;
  bool sent = false;
  while (!chosen) {
    DoorTextColor(15, 15);
    DoorTextBackground(2);
    DrawProtocolPanel();
    DoorGotoXY(34, 17);
    // Used as typed: " 1", "01" and an empty line are no choice.
    PString<255> protocolChoice;
    DoorReadLine(protocolChoice);
    DoorTextBackground(0);
    const std::string_view choice = protocolChoice.view();
    if (choice.size() == 1 && choice[0] >= '1' && choice[0] <= '4') {
      sent = SendFile(static_cast<Protocol>(choice[0] - '1'));
      chosen = true;
    }
  }
  // Only a file the caller received is credited.
  if (sent) {
    RunUpdate();
  } else {
    DoorWrite("Transfer aborted.", true);
  }
}

}  // namespace reelhouse::door
