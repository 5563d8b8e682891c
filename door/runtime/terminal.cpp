// Local output before the terminal layer arrives: the console's window-aware writer.
#include "door/runtime/terminal.h"

#include "platform/console.h"

namespace reelhouse::door {

void TerminalStartup() {}

void RemoteWrite(std::string_view) {}

void LocalWrite(std::string_view text) {
  platform::LocalConsole().screen().Write(text);
  platform::LocalConsole().Present();
}

void SetLocalEmulation(std::uint8_t) {}

}  // namespace reelhouse::door
