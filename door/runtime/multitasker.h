#pragma once
// Multitasker detection, time-slice release and the timer tick hook.

#include <cstdint>
#include <functional>

namespace reelhouse::door {

// Start-up step: exit step, tick hook, start date and time, program path,
// DOS busy flag, then the detection.
void MultitaskerStartup(const char* argv0);
// Gives the rest of the time slice away (or does nothing, by the rate limit).
void ReleaseTimeSlice();
// The DOS busy (InDOS) byte: nonzero while DOS is executing a service.
[[nodiscard]] std::uint8_t DosBusyFlag();

// Tests stand their own release in (for example one that advances the tick
// counters); an empty function puts the real one back.
void SetReleaseTimeSliceHookForTest(std::function<void()> hook);

}  // namespace reelhouse::door
