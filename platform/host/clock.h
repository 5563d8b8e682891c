#pragma once
// Wall-clock time, monotonic time and pauses behind a small interface, so
// that tests never wait for the five-second pause of an abnormal end, read
// the real date, or wait out a real interval.

#include <chrono>
#include <cstdint>

namespace reelhouse::platform {

struct DosDate {
  std::uint16_t year = 0, month = 0, day = 0, dayOfWeek = 0;
};
struct DosTime {
  std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void SleepMs(std::uint32_t milliseconds) = 0;
  [[nodiscard]] virtual DosDate Today() = 0;
  [[nodiscard]] virtual DosTime Now() = 0;
  // Seconds since 1970-01-01 00:00 UTC, for the times a board writes in UTC.
  [[nodiscard]] virtual std::int64_t UtcSeconds();
  // Monotonic time, as the kernel's CLOCK_MONOTONIC counts it (the kernel's
  // own deadlines, a timerfd's or a wait's, are on it too). Read from any
  // thread.
  [[nodiscard]] virtual std::chrono::nanoseconds Monotonic() = 0;
};

// The clock in force: the system's, unless a test put its own in place.
[[nodiscard]] Clock& CurrentClock();
void SetClock(Clock* clock);  // nullptr puts the system clock back

// The kernel's monotonic time, which the system clock gives.
[[nodiscard]] std::chrono::nanoseconds SystemMonotonic();

// The clock in force's monotonic time as a std::chrono clock, for the
// platform's deadlines and intervals.
struct MonotonicClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<MonotonicClock>;
  static constexpr bool is_steady = true;
  [[nodiscard]] static time_point now() { return time_point(CurrentClock().Monotonic()); }
};

// The same in nanoseconds.
[[nodiscard]] inline std::int64_t MonotonicNs() { return CurrentClock().Monotonic().count(); }

}  // namespace reelhouse::platform
