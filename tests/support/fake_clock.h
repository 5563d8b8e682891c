#pragma once
// The clock for tests: a date and time the test sets, pauses that are only
// written down (the test may act on each one), and monotonic time that is
// the real one until the test sets it, and from then on only moves when the
// test moves it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/host/clock.h"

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
  std::chrono::nanoseconds Monotonic() override {
    const std::int64_t set = monotonicNs_.load();
    return set < 0 ? platform::SystemMonotonic() : std::chrono::nanoseconds(set);
  }

  // Monotonic time from now on: this, moved only by Advance.
  void SetMonotonic(std::chrono::nanoseconds at) { monotonicNs_.store(at.count()); }
  void Advance(std::chrono::nanoseconds by) {
    if (monotonicNs_.load() < 0) SetMonotonic(platform::SystemMonotonic());
    monotonicNs_.fetch_add(by.count());
  }

  platform::DosDate today;
  platform::DosTime now;
  std::int64_t utcSeconds = 1735689600;  // 2025-01-01 00:00:00 UTC
  std::vector<std::uint32_t> sleeps;     // each pause asked for, in milliseconds
  std::function<void()> onSleep;

 private:
  std::atomic<std::int64_t> monotonicNs_{-1};  // -1: the real one
};

}  // namespace reelhouse::testing_support
