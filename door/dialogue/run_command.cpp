#include "door/dialogue/found_file_steps.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

void RunCommand(std::string_view tail) { DoorRunChild(tail); }

}  // namespace reelhouse::door
