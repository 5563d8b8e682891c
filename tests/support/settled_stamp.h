#pragma once
// Waiting until a file's last write lies behind the clock that its stamp is
// judged by (a few milliseconds at most): no event says so, so the clock is
// looked at every millisecond, for five seconds at most.

#include <chrono>
#include <thread>

#include "platform/dos/file_stamp.h"

namespace reelhouse::testing_support {

// Whether the stamp became settled in time.
inline bool WaitUntilSettled(const platform::FileStamp& stamp) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!platform::StampSettled(stamp, platform::StampClockNs())) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace reelhouse::testing_support
