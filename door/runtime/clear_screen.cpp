// Clearing the window on each active channel, and putting the status line
// back when the clear reached row 25.
#include <string>

#include "door/runtime/door_runtime.h"
#include "door/runtime/status_line.h"
#include "door/runtime/terminal.h"
#include "platform/console.h"

namespace reelhouse::door {

namespace {

void ClearChannel(Channel channel) {
  const DoorState& door = Door();
  const bool remote = channel == Channel::Remote;
  const std::uint8_t mode = remote ? door.RemoteEmulation : door.LocalEmulation;
  const std::uint8_t attr = remote ? door.RemoteAttr : door.LocalAttr;
  auto write = [remote](std::string_view bytes) {
    if (remote) {
      RemoteWrite(bytes);
    } else {
      LocalWrite(bytes);
    }
  };
  switch (mode) {
    case kModeAscii:
      write("\x0C");
      break;
    case kModeAnsi: {
      if (door.WindowTop == 1 && door.WindowBottom >= door.ScreenLength) {
        write("\x1B[2J");
        break;
      }
      // Bottom row first, one row at a time: the caller's window is not a
      // scrolling region, so there is nothing to clear it as a block.
      std::string bytes;
      for (int i = 0; i <= door.WindowBottom - door.WindowTop; ++i) {
        const int row = door.WindowBottom - i;
        bytes += "\x1B[" + std::to_string(row) + ";1H";
        // Locally row 24 is blanked with 79 spaces, leaving column 80 alone.
        if (remote || row < 24) {
          bytes += "\x1B[K";
        } else {
          bytes += std::string(79, ' ');
        }
      }
      write(bytes);
      break;
    }
    case kModeAvatar: {
      const char bytes[] = {'\x16',
                            '\x08',
                            static_cast<char>(door.WindowTop),
                            static_cast<char>(door.WindowLeft),
                            '\x16',
                            '\x0C',
                            static_cast<char>(attr & 0x7F),
                            static_cast<char>(door.WindowBottom - door.WindowTop + 1),
                            static_cast<char>(door.WindowRight - door.WindowLeft + 1)};
      write(std::string_view(bytes, sizeof bytes));
      break;
    }
    case kModeDirectVideo:
      if (!remote) {
        platform::LocalConsole().screen().ClrScr();
        platform::LocalConsole().PresentFrame();
      }
      break;
    default:
      break;
  }
}

}  // namespace

void DoorClearScreen() {
  if (RemoteActive()) ClearChannel(Channel::Remote);
  if (LocalActive()) ClearChannel(Channel::Local);
  const DoorState& door = Door();
  if (!door.CallerNameKnown || door.LocalMode) return;
  const int consoleBottom = platform::LocalConsole().screen().WindowRect().bottom - 1;  // counted from 0
  if ((door.LocalEmulation == kModeAnsi && door.WindowBottom >= door.ScreenLength) ||
      (door.LocalEmulation == kModeDirectVideo && consoleBottom >= door.ScreenLength))
    DrawStatusLine();
}

}  // namespace reelhouse::door
