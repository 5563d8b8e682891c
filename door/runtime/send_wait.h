#pragma once
// The two steps a line takes while a send waits for room: the time slice
// given away when DOS is not busy, and the end of the program (TimeoutExit,
// no bell) when the carrier is gone or nothing could be sent for a minute.

namespace reelhouse::door {

void YieldWhileSending();
void CheckWhileSending();

}  // namespace reelhouse::door
