#pragma once
// The found-file dialogue: restore from tape, archive pruning, transfer,
// credit and clean-up of the file the search found.

namespace reelhouse::door {

// Called by the search right after a match was written; it works from
// Dialogue().RequestedName and Dialogue().CurrentRecord and returns when the
// clean-up is done.
void ServeFoundFile();

}  // namespace reelhouse::door
