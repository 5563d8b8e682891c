// The display-mode menu: how the caller's terminal, or with nobody on the
// line the local screen, is driven from here on.
#include <string>

#include "common/program_end.h"
#include "common/pstring.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/terminal.h"

namespace reelhouse::door {

namespace {

struct MenuEntry {
  char key;
  const char* label;
};

constexpr MenuEntry kEntries[] = {
    {'Q', "None - Exit game now"}, {'0', "ASCII text"},
    {'1', "ANSI Color"},           {'2', "ANSI Monochrome"},
    {'3', "AVATAR/1 Color"},       {'4', "AVATAR/1 Monochrome"},
    {'C', "Direct Video Color"},   {'M', "Direct Video Monochrome"},
};

// Colour on or off with an emulation: the local screen follows the caller's
// colour choice but keeps its own emulation while someone is on the line.
void ChooseEmulation(bool colour, std::uint8_t emulation) {
  RuntimeState& door = Runtime();
  door.LocalColour = colour;
  if (!door.LocalMode) {
    door.RemoteColour = colour;
    door.RemoteEmulation = emulation;
  } else {
    SetLocalEmulation(emulation);
  }
}

void Apply(char key) {
  RuntimeState& door = Runtime();
  switch (key) {
    case 'Q':
      EndProgram(0);
    case '0':
      if (door.LocalMode) {
        SetLocalEmulation(kModeAscii);
      } else {
        door.RemoteEmulation = kModeAscii;
      }
      break;
    case '1':
      ChooseEmulation(true, kModeAnsi);
      break;
    case '2':
      ChooseEmulation(false, kModeAnsi);
      break;
    case '3':
      ChooseEmulation(true, kModeAvatar);
      break;
    case '4':
      ChooseEmulation(false, kModeAvatar);
      break;
    case 'C':
    case 'M':
      door.RemoteEmulation = kModeNone;
      door.LocalEmulation = kModeDirectVideo;
      door.LocalColour = key == 'C';
      break;
    default:
      break;
  }
}

}  // namespace

void ChooseDisplayMode(std::string_view choices) {
  std::string offered = UpCase(choices);
  // A caller whose terminal the board says has no ANSI gets plain text only.
  if (!Runtime().LocalMode && Runtime().CallerAsciiOnly) offered = "0";
  if (Runtime().LocalMode) offered += "CM";
  DoorWrite("", true);
  DoorWrite("Before we get started, please pick a display mode: ", true);
  DoorWrite("", true);
  for (const MenuEntry& entry : kEntries) {
    if (offered.find(entry.key) == std::string::npos) continue;
    DoorWrite(std::string("       \"") + entry.key + "\" " + entry.label, true);
  }
  DoorWrite("", true);
  char key = 0;
  do {
    key = UpCaseChar(DoorReadKey());
  } while (offered.find(key) == std::string::npos);
  Apply(key);
  DoorWrite("", true);
  DoorTextColor(10, 15);
  DoorWrite("Thank you.  Please enjoy Reelhouse.", true);
}

}  // namespace reelhouse::door
