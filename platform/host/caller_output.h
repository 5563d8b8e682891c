#pragma once
// The caller's line tells whoever watches it each time it hands bytes to a
// terminal device (a pseudo-terminal or a serial port). The sysop's view
// watches it, to keep its frames behind what the caller gets; the line knows
// nothing of the view.

#include "platform/host/clock.h"

namespace reelhouse::platform {

using CallerOutputObserver = void (*)(MonotonicClock::time_point at);
// One observer; nullptr removes it. Set during static initialisation by the
// unit that watches.
void SetCallerOutputObserver(CallerOutputObserver observer);
// Called by the line after bytes went out; nothing happens without an observer.
void NoteCallerOutput(MonotonicClock::time_point at = MonotonicClock::now());

}  // namespace reelhouse::platform
