#pragma once
// The end of a call that went quiet or lost its carrier: the reason goes to
// the local screen only, and the BBS gets control back with exit code 0.

namespace reelhouse::door {

// Ends the door after inactivity or a lost carrier, with a BEL CR LF to every
// active channel first when bell is set. Never returns.
[[noreturn]] void TimeoutExit(bool bell);

}  // namespace reelhouse::door
