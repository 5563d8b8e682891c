/*
 * Seeds the runtime's generator from the clock and draws evenly spread numbers from it.
 */
#include "door/runtime/door_random.h"

#include <random>

#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "platform/host/clock.h"

namespace reelhouse::door {

void SeedDoorRandom() {
  const platform::DosTime now = platform::CurrentClock().Now();
  // Hundredths since midnight: 00:01:02.50 gives 6250.
  const std::uint32_t seed = ((now.hour * 60u + now.minute) * 60u + now.second) * 100u + now.hundredths;
  Runtime().Random.seed(seed);
}

std::uint32_t DoorRandom(std::uint32_t n) {
  // With n 0, n - 1 would wrap to the largest value.
  if (n == 0) return 0;
  return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(Runtime().Random);
}

}  // namespace reelhouse::door
