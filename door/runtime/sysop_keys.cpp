// The sysop's function keys.
#include "door/runtime/sysop_keys.h"

#include "common/program_end.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_random.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/status_line.h"

namespace reelhouse::door {

namespace {

// Line noise, so the caller's side sees the call end the way a bad line would.
void NoiseAndHangUp() {
  // Drawn once, before the loop: in the loop's condition it would move the limit on each pass.
  const std::uint32_t count = 8 + DoorRandom(15);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Starting at 33 keeps control codes such as CR and ESC, and the space, out of the noise.
    const char noise = static_cast<char>(33 + DoorRandom(222));
    DoorWrite(std::string_view(&noise, 1), false);
  }
  DoorWrite("\x07", false);
  HangUp();
}

}  // namespace

void SysopKey(std::uint8_t scan) {
  RuntimeState& door = Runtime();
  switch (scan) {
    case kScanF2:
      if (door.LocalMode) return;
      // The cycle runs 1, 0, 2, 3 and back to 1: time, keys, line, emulation. The default also
      // brings an unexpected value back to 1.
      switch (door.StatusLineMode) {
        case 1:
          door.StatusLineMode = 0;
          break;
        case 0:
          door.StatusLineMode = 2;
          break;
        case 2:
          door.StatusLineMode = 3;
          break;
        default:
          door.StatusLineMode = 1;
          break;
      }
      DrawStatusLine();
      return;
    case kScanF7:
    case kScanF8:
      if (!door.TimeLimitKnown) return;
      // Nothing stops this at zero: two F7 presses with one minute left give -1.0 on the status
      // line.
      door.TicksLeft += scan == kScanF7 ? -kTicksPerMinute : kTicksPerMinute;
      if (door.StatusLineMode == 1) DrawStatusLine();
      return;
    case kScanF9:
      if (!door.LocalMode) NoiseAndHangUp();
      EndProgram(0);
    case kScanF10:
      // The window is opened to the full screen first, so that the clear isn't confined to
      // whatever window the door had set and the goodbye starts at the top.
      DoorWindow(1, 1, 80, door.ScreenLength);
      DoorClearScreen();
      DoorWrite("The SysOp has terminated this program.", true);
      DoorWrite("Please standby as control returns to the BBS.", false);
      EndProgram(0);
    default:
      return;
  }
}

}  // namespace reelhouse::door
