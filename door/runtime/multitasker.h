#pragma once
// Multitasker detection, time-slice release and the timer tick hook.

#include <cstdint>
#include <functional>

namespace reelhouse::door {

// MultitaskerType values.
inline constexpr std::uint8_t kMultitaskerDos = 0;
inline constexpr std::uint8_t kMultitaskerDesqview = 1;
inline constexpr std::uint8_t kMultitaskerDos5 = 2;
inline constexpr std::uint8_t kMultitaskerWindows = 3;
inline constexpr std::uint8_t kMultitaskerOs2 = 4;

// Start-up step: exit step, tick hook, start date and time, program path,
// DOS busy flag, then the detection.
void MultitaskerStartup(const char* argv0);

// What the detection found; fixed for the rest of the run.
[[nodiscard]] std::uint8_t MultitaskerType();
[[nodiscard]] bool MultitaskerActive();

// The three operation slots the detection fills. ReleaseTimeSlice gives the
// rest of the time slice away (or does nothing, by the rate limit); the
// critical-section pair keeps the multitasker from switching tasks between
// them. Each returns at once.
void ReleaseTimeSlice();
void BeginCritical();
void EndCritical();

// The DOS busy (InDOS) byte: nonzero while DOS is executing a service.
[[nodiscard]] std::uint8_t DosBusyFlag();

// On vector 08h: counts TicksLeft down and IdleTicks and TickCount up, then
// chains to the handler that was there before.
void TickHook();
// Exit step: puts the timer vector back as it was before the start-up.
void TimerExitStep();
// The tick count at the last rate-limited release.
[[nodiscard]] std::uint32_t LastRelease();

// What a hang-up signal does when a release notices it. Until the line's
// carrier watch reports it, it ends the door through its exit steps with
// code 0; the line can put an action of its own here (empty restores that).
void SetHangupAction(std::function<void()> action);

// The detection alone (the start-up's last step): asks DOS what the door runs
// under and fills the three slots.
void DetectMultitasker();

}  // namespace reelhouse::door
