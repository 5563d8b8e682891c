/*
 * Reads the kernel's clocks for dates, times and intervals, and sleeps. CurrentClock gives the
 * clock that SetClock stored, or the system's when there is none. Dates and times come from
 * CLOCK_REALTIME, which can jump when the machine's time is set; intervals come from
 * CLOCK_MONOTONIC, which does not.
 */
#include "platform/host/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace reelhouse::platform {

namespace {

class SystemClock final : public Clock {
 public:
  void SleepMs(std::uint32_t milliseconds) override {
    // 1500 ms becomes 1 s and 500000000 ns, as nanosleep refuses a nanosecond part of a full
    // second or more.
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal cuts the sleep short; the rest is slept after it.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  DosDate Today() override {
    const tm local = Local(nullptr);
    DosDate date;
    date.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    date.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    date.day = static_cast<std::uint16_t>(local.tm_mday);
    date.dayOfWeek = static_cast<std::uint16_t>(local.tm_wday);  // 0 = Sunday, as DOS counts
    return date;
  }

  DosTime Now() override {
    long nanoseconds = 0;
    const tm local = Local(&nanoseconds);
    DosTime time;
    time.hour = static_cast<std::uint16_t>(local.tm_hour);
    time.minute = static_cast<std::uint16_t>(local.tm_min);
    // A leap second can show as 60, which is held at 59.
    time.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    // 987654321 ns gives 98: cut, not rounded, so the result stays within 0 to 99.
    time.hundredths = static_cast<std::uint16_t>(nanoseconds / 10000000L);
    return time;
  }

  std::chrono::nanoseconds Monotonic() override { return SystemMonotonic(); }

 private:
  static tm Local(long* nanoseconds) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (nanoseconds != nullptr) *nanoseconds = now.tv_nsec;
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    return local;
  }
};

// Set by a test's main thread while the platform's threads read it.
std::atomic<Clock*> installed{nullptr};

}  // namespace

// A clock that does not override this gives the real time even while SetClock has it in force.
std::int64_t Clock::UtcSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}

Clock& CurrentClock() {
  static SystemClock system;
  Clock* clock = installed.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : system;
}

// Only the pointer is kept, so the clock must outlive its use by other threads.
void SetClock(Clock* clock) { installed.store(clock, std::memory_order_release); }

std::chrono::nanoseconds SystemMonotonic() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace reelhouse::platform
