#pragma once
// The runtime's random generator, seeded from the time of day at start-up
// (the sysop's line-noise key draws from it).

#include <cstdint>

namespace reelhouse::door {

void SeedDoorRandom();
// A number from 0 to n - 1 (0 when n is 0).
[[nodiscard]] std::uint32_t DoorRandom(std::uint32_t n);

}  // namespace reelhouse::door
