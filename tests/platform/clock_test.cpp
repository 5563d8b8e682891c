#include "platform/host/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "support/fake_clock.h"
#include "support/fresh_platform.h"

namespace reelhouse::platform {
namespace {

TEST(Clock, ATestClockStandsInUntilRemoved) {
  // Puts the system's clock back should the test end early.
  testing_support::FreshPlatform platform;
  testing_support::FakeClock fixed({1994, 3, 7, 1}, {23, 59, 58, 99});
  SetClock(&fixed);
  CurrentClock().SleepMs(5000);
  EXPECT_EQ(fixed.sleeps, std::vector<std::uint32_t>{5000});
  EXPECT_EQ(CurrentClock().Today().year, 1994);
  SetClock(nullptr);
  EXPECT_NE(&CurrentClock(), &fixed);
}

// The platform's monotonic time is the kernel's, also behind a test clock,
// until the test sets it; from then on it moves only when the test moves it.
TEST(Clock, MonotonicTimeIsTheKernelsUntilATestSetsIt) {
  using namespace std::chrono_literals;
  testing_support::FreshPlatform platform;
  testing_support::FakeClock fake;
  SetClock(&fake);
  const auto before = SystemMonotonic();
  const auto read = MonotonicClock::now().time_since_epoch();
  EXPECT_GE(read, before);
  EXPECT_LE(read, SystemMonotonic());
  fake.SetMonotonic(5s);
  fake.Advance(1ms);
  EXPECT_EQ(MonotonicClock::now().time_since_epoch(), 5001ms);
  EXPECT_EQ(MonotonicNs(), 5'001'000'000);
  SetClock(nullptr);
  EXPECT_GE(MonotonicClock::now().time_since_epoch(), read);  // the kernel's again
}

TEST(Clock, SystemDateAndTimeAreTheLocalOnes) {
  Clock& clock = CurrentClock();
  // Taken on both sides of the clock's own readings, so that a day or hour that changes in between
  // can be noticed.
  const std::time_t before = std::time(nullptr);
  const DosDate date = clock.Today();
  const DosTime time = clock.Now();
  const std::time_t after = std::time(nullptr);
  std::tm local{};
  localtime_r(&before, &local);
  std::tm localAfter{};
  localtime_r(&after, &localAfter);
  if (local.tm_mday != localAfter.tm_mday) GTEST_SKIP() << "midnight passed during the test";
  EXPECT_EQ(date.year, local.tm_year + 1900);
  EXPECT_EQ(date.month, local.tm_mon + 1);
  EXPECT_EQ(date.day, local.tm_mday);
  // Day of the week counted from Sunday, checked against the calendar.
  const std::chrono::weekday weekday{std::chrono::sys_days{std::chrono::year_month_day{
      std::chrono::year{date.year}, std::chrono::month{date.month}, std::chrono::day{date.day}}}};
  EXPECT_EQ(date.dayOfWeek, weekday.c_encoding());
  // If the hour turned between the two readings, either hour would be right, so it is not
  // compared.
  if (local.tm_hour == localAfter.tm_hour) {
    EXPECT_EQ(time.hour, local.tm_hour);
  }
  EXPECT_LT(time.minute, 60);
  EXPECT_LT(time.second, 60);
  EXPECT_LT(time.hundredths, 100);
}

TEST(Clock, SystemSleepWaitsAtLeastThatLong) {
  const auto start = std::chrono::steady_clock::now();
  CurrentClock().SleepMs(30);
  // Only a lower bound: a busy system may wake the thread later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
}  // namespace reelhouse::platform
