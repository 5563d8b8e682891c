/*
 * Gives a blocked sender one yield and one give-up test per call; neither loops, so the sender
 * must repeat them.
 */
#include "door/runtime/send_wait.h"

#include <cstdint>

#include "door/runtime/current_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/timeout_exit.h"

namespace reelhouse::door {

namespace {

constexpr std::uint32_t kSendTimeoutTicks = kTicksPerMinute;

}  // namespace

void YieldWhileSending() {
  if (DosBusyFlag() == 0) ReleaseTimeSlice();
}

void CheckWhileSending() {
  if (!CarrierDetect()) TimeoutExit(false);
  // The tick hook raises IdleTicks on its own thread, so this limit nears even while the sender
  // spins.
  if (Runtime().IdleTicks.load() >= kSendTimeoutTicks) TimeoutExit(false);
}

}  // namespace reelhouse::door
