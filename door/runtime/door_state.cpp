/*
 * Creates the shared DoorState on first use.
 */
#include <memory>

#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

DoorState& Door() {
  static DoorState state;
  return state;
}

void ResetDoorState() {
  DoorState& state = Door();
  // The atomic members rule out assigning a fresh DoorState.
  std::destroy_at(&state);
  std::construct_at(&state);
}

}  // namespace reelhouse::door
