#pragma once
// The runtime's start-up sequence, run once before the dialogue.

namespace reelhouse::door {

// Starts every runtime part in order; returns when the runtime is ready, or
// ends the program through AbortDoor.
void StartDoorRuntime(int argc, char** argv);

}  // namespace reelhouse::door
