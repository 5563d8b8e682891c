#pragma once
// Wall-clock time and pauses behind a small interface, so that tests never wait
// for the five-second pause of an abnormal end or read the real date.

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
};

// The clock in force: the system's, unless a test put its own in place.
[[nodiscard]] Clock& CurrentClock();
void SetClock(Clock* clock);  // nullptr puts the system clock back

}  // namespace reelhouse::platform
