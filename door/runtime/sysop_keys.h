#pragma once
// The sysop's function keys, acted on while the door polls the local keyboard.

#include <cstdint>

namespace reelhouse::door {

inline constexpr std::uint8_t kScanF2 = 0x3C;
inline constexpr std::uint8_t kScanF7 = 0x41;
inline constexpr std::uint8_t kScanF8 = 0x42;
inline constexpr std::uint8_t kScanF9 = 0x43;
inline constexpr std::uint8_t kScanF10 = 0x44;

// F2 next status-line contents, F7/F8 a minute less/more, F9 line noise and
// hang-up, F10 a goodbye; F9 and F10 end the program. Other keys do nothing.
void SysopKey(std::uint8_t scan);

}  // namespace reelhouse::door
