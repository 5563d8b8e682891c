#include "door/runtime/startup.h"

namespace reelhouse::door {

void StartDoorRuntime(int, char**) {}

}  // namespace reelhouse::door
