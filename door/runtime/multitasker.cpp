// Start-up facts until the timer hook and the detection arrive.
#include "door/runtime/multitasker.h"

#include "door/runtime/door_runtime.h"
#include "platform/clock.h"

namespace reelhouse::door {

void MultitaskerStartup(const char*) {
  DoorState& door = Door();
  const platform::DosDate date = platform::CurrentClock().Today();
  const platform::DosTime time = platform::CurrentClock().Now();
  door.StartDate = {date.year, date.month, date.day, date.dayOfWeek};
  door.StartTime = {time.hour, time.minute, time.second, time.hundredths};
}

namespace {
std::function<void()>& ReleaseHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void SetReleaseTimeSliceHookForTest(std::function<void()> hook) { ReleaseHook() = std::move(hook); }

void ReleaseTimeSlice() {
  if (ReleaseHook()) ReleaseHook()();
}

std::uint8_t DosBusyFlag() { return 0; }

}  // namespace reelhouse::door
