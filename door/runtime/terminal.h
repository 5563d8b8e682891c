#pragma once
// The terminal layer's own operations beyond the Door... ones.

#include <cstdint>
#include <string_view>
#include <utility>

namespace reelhouse::door {

void TerminalStartup();
void RemoteWrite(std::string_view text);
void LocalWrite(std::string_view text);
void SetLocalEmulation(std::uint8_t mode);

}  // namespace reelhouse::door
