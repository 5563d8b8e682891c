#pragma once

#include <atomic>

#include "platform/host/clock.h"

namespace reelhouse::platform {

// When the caller's line last handed bytes to a terminal device, on the
// frame clock: what a view keeps its frames kCallerLead behind. Told by the
// door's thread and the UART's writer (platform/host/caller_output.h).
class CallerOutputTime {
 public:
  void Note(MonotonicClock::time_point at) {
    last_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  }
  [[nodiscard]] MonotonicClock::time_point Last() const {
    return MonotonicClock::time_point(MonotonicClock::duration(last_.load(std::memory_order_relaxed)));
  }

 private:
  std::atomic<MonotonicClock::rep> last_{0};
};

}  // namespace reelhouse::platform
