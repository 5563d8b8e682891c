// Text, cursor and window requests, sent to each active channel by its own
// emulation.
#include <algorithm>
#include <string>

#include "common/pstring.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/terminal.h"
#include "platform/console.h"

namespace reelhouse::door {

void DoorWrite(std::string_view text, bool newline) {
  PString<255> line = text;
  if (newline) line.append("\r\n");
  const DoorState& door = Door();
  // The caller always gets the text before the local screen does.
  if (RemoteActive()) RemoteWrite(line);
  if (LocalActive()) {
    if (door.LocalBellOff) {
      std::string quiet(line.view());
      std::erase(quiet, '\x07');
      LocalWrite(quiet);
    } else {
      LocalWrite(line);
    }
  }
}

namespace {

// The same cursor request in ANSI and AVATAR, for either channel.
std::string CursorBytes(std::uint8_t mode, int row, int column) {
  if (mode == kModeAnsi) return "\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  if (mode == kModeAvatar) return {'\x16', '\x08', static_cast<char>(row), static_cast<char>(column)};
  return {};
}

}  // namespace

void DoorGotoXY(std::uint8_t x, std::uint8_t y) {
  const DoorState& door = Door();
  // Sent as computed: the caller's side is not held to the window.
  const int row = door.WindowTop + y - 1;
  const int column = door.WindowLeft + x - 1;
  if (RemoteActive()) {
    const std::string bytes = CursorBytes(door.RemoteEmulation, row, column);
    if (!bytes.empty()) RemoteWrite(bytes);
  }
  if (LocalActive()) {
    if (door.LocalEmulation == kModeDirectVideo) {
      platform::LocalConsole().screen().GotoXY(x, y);
    } else {
      const std::string bytes = CursorBytes(door.LocalEmulation, row, column);
      if (!bytes.empty()) LocalWrite(bytes);
    }
  }
}

void DoorWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  DoorState& door = Door();
  auto sequences = [](std::uint8_t mode) { return mode == kModeAnsi || mode == kModeAvatar; };
  if ((LocalActive() && sequences(door.LocalEmulation)) ||
      (RemoteActive() && sequences(door.RemoteEmulation))) {
    door.WindowLeft = x1;
    door.WindowTop = y1;
    door.WindowRight = std::max<std::uint8_t>(x1, std::min<std::uint8_t>(80, x2));
    door.WindowBottom = std::max<std::uint8_t>(y1, std::min<std::uint8_t>(24, y2));
  }
  if (LocalActive() && door.LocalEmulation == kModeDirectVideo)
    platform::LocalConsole().screen().Window(x1, y1, x2, std::min<std::uint8_t>(25, y2));
  DoorGotoXY(1, 1);
}

}  // namespace reelhouse::door
