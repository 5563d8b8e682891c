#pragma once
// Keys from the caller and the local keyboard as one stream, with the
// inactivity and carrier watch; DoorReadKey, DoorKeyPressed and DoorReadLine
// are declared with the other Door... operations.

namespace reelhouse::door {

// Polls the local keyboard; extended keys found on the way are taken out and
// handed to SysopKey. True when an ordinary key is waiting (it stays waiting).
[[nodiscard]] bool LocalKeyWaiting();

// Ends the door after inactivity or a lost carrier, with a BEL CR LF to every
// active channel first when bell is set. Never returns.
[[noreturn]] void TimeoutExit(bool bell);

}  // namespace reelhouse::door
