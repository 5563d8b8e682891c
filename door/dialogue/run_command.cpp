/*
 * Hands each command tail to DoorRunChild and returns its result unchanged.
 */
#include "door/dialogue/found_file_steps.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

int RunCommand(std::string_view tail) { return DoorRunChild(tail); }

}  // namespace reelhouse::door
