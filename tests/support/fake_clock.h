#pragma once
// The clock for tests: a date and time the test sets, and pauses that are
// only written down (the test may act on each one).

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace reelhouse::testing_support {

class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(platform::DosDate date = {2024, 1, 1, 1}, platform::DosTime time = {})
      : today(date), now(time) {}

  void SleepMs(std::uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    if (onSleep) onSleep();
  }
  platform::DosDate Today() override { return today; }
  platform::DosTime Now() override { return now; }
  std::int64_t UtcSeconds() override { return utcSeconds; }

  platform::DosDate today;
  platform::DosTime now;
  std::int64_t utcSeconds = 1735689600;  // 2025-01-01 00:00:00 UTC
  std::vector<std::uint32_t> sleeps;     // each pause asked for, in milliseconds
  std::function<void()> onSleep;
};

}  // namespace reelhouse::testing_support
