#include "platform/host/caller_output.h"

#include <atomic>

namespace reelhouse::platform {

namespace {
// Constant-initialised, so an observer set during static initialisation
// holds whatever the order of the units; read by the UART's writer thread.
std::atomic<CallerOutputObserver> gObserver{nullptr};
}  // namespace

void SetCallerOutputObserver(CallerOutputObserver observer) { gObserver.store(observer); }

void NoteCallerOutput(MonotonicClock::time_point at) {
  if (const CallerOutputObserver observer = gObserver.load(std::memory_order_relaxed)) observer(at);
}

}  // namespace reelhouse::platform
