// The two output channels, the local output's target and the terminal
// layer's start-up and exit step.
#include "door/runtime/terminal.h"

#include "common/program_end.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/serial_link.h"
#include "platform/console.h"

namespace reelhouse::door {

namespace {

// Takes the status line off row 25 and leaves the console as the door found it.
void TerminalExitStep() {
  platform::Screen& screen = platform::LocalConsole().screen();
  screen.SetTextAttr(Door().StartAttr);
  screen.Window(1, 1, platform::kScreenColumns, platform::kScreenRows);
  screen.GotoXY(1, platform::kScreenRows);
  screen.ClrEol();
  screen.SetTextAttr(Door().StartAttr);
  platform::LocalConsole().Present();
  // The sysop's own terminal gets its mode, cursor and colours back.
  platform::LocalConsole().Restore();
}

}  // namespace

void TerminalStartup() {
  DoorState& door = Door();
  door.LocalOutputStdout = false;
  const std::uint8_t attr = platform::LocalConsole().screen().TextAttr();
  door.StartAttr = attr;
  door.LocalAttr = attr;
  door.RemoteAttr = attr;
  AddExitStep(TerminalExitStep);
}

bool RemoteActive() { return !Door().LocalMode; }

bool LocalActive() { return Door().LocalMode || Door().LocalEcho; }

void RemoteWrite(std::string_view text) { SendBytes(text); }

void LocalWrite(std::string_view text) {
  platform::Console& console = platform::LocalConsole();
  if (Door().LocalOutputStdout) {
    console.WriteStdout(text);
  } else {
    console.Write(text);
  }
  // Paced: every wait for input presents a fresh frame first.
  console.PresentFrame();
}

void SetLocalEmulation(std::uint8_t mode) {
  DoorState& door = Door();
  door.LocalEmulation = mode;
  // Direct video here is always straight to the screen model, so mode 4
  // needs nothing more; the others hand the bytes to the console driver.
  if (mode == kModeDirectVideo) return;
  door.LocalOutputStdout = true;
  if (mode == kModeAvatar) {
    door.AvatarWindow = 0;
    LocalWrite("\x16\x3D\x52");
    // Window 255 is row 25, columns 1 to 80: the status line's own window.
    LocalWrite(std::string_view("\x16\x16\xFF\x03\x19\x01\x19\x50", 8));
  }
}

}  // namespace reelhouse::door
