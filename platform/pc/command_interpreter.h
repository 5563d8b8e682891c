#pragma once
// The command interpreter the programs' EXEC runs children through, and the
// watch its waits keep, as the machine's: resident on it the way the DOS's
// own interpreter was (interrupt 2Eh ran a command through it), so a fresh
// machine has COMSPEC's and no watch.

#include "platform/host/child_process.h"

namespace reelhouse::platform {

// The interpreter in force on the machine in force: COMSPEC's (RunComspec,
// with the watch below), unless a test put its own in place.
[[nodiscard]] CommandInterpreter& CurrentInterpreter();
void SetInterpreter(CommandInterpreter* interpreter);  // nullptr puts COMSPEC's back

// The watch COMSPEC's waits keep from now on; nullptr: none. The watch must
// stay alive while it is in force.
void SetChildWatch(const ChildWatch* watch);

}  // namespace reelhouse::platform
