#pragma once
// Running a child program from the door: the door's tick hook and the line's
// receive handler are out of force while it runs, the sysop's terminal is in
// its normal mode, the child reaches the caller's line itself, and the current
// drive and directory it leaves become the door's.

#include "door/runtime/runtime_state.h"

namespace reelhouse::door {

// The serial link installs its part of the hand-over when it opens, and
// clears it (an empty one) when it closes.
void SetChildLineHandOver(ChildLineHandOver handOver);

}  // namespace reelhouse::door
