#include "door/runtime/door_runtime.h"

#include <memory>

namespace reelhouse::door {

namespace {
std::unique_ptr<DoorState>& Instance() {
  static std::unique_ptr<DoorState> state = std::make_unique<DoorState>();
  return state;
}
}  // namespace

DoorState& Door() { return *Instance(); }

void ResetDoorState() { Instance() = std::make_unique<DoorState>(); }

}  // namespace reelhouse::door
