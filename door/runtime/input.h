#pragma once
// Keys from the caller and the local keyboard as one stream, with the
// inactivity and carrier watch; DoorReadKey, DoorKeyPressed and DoorReadLine
// are declared with the other Door... operations. The watch ends a quiet or
// carrierless call through TimeoutExit.

#include "door/runtime/timeout_exit.h"

namespace reelhouse::door {

// Polls the local keyboard; extended keys found on the way are taken out and
// handed to SysopKey. True when an ordinary key is waiting (it stays waiting).
[[nodiscard]] bool LocalKeyWaiting();

}  // namespace reelhouse::door
