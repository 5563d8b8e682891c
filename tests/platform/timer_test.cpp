#include "platform/pc/timer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "support/eventually.h"
#include "support/fresh_platform.h"

namespace reelhouse::platform {
namespace {

std::atomic<int> hookCalls{0};
InterruptHandler chained = nullptr;
void CountingHook() {
  hookCalls.fetch_add(1);
  if (chained != nullptr) chained();
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(Timer, InstallReturnsPreviousHandlerSoAHookCanChain) {
  testing_support::FreshPlatform platform;
  const InterruptHandler bios = TimerVector();
  EXPECT_EQ(bios, &BiosTimerHandler);
  chained = SetTimerVector(&CountingHook);
  EXPECT_EQ(chained, bios);

  hookCalls = 0;
  const std::uint32_t biosBefore = BiosTickCount();
  FireTick();
  FireTick();
  EXPECT_EQ(hookCalls.load(), 2);
  EXPECT_EQ(BiosTickCount() - biosBefore, 2u);  // the chained BIOS handler still ran

  EXPECT_EQ(SetTimerVector(chained), &CountingHook);
  FireTick();
  EXPECT_EQ(hookCalls.load(), 2);
}

TEST(Timer, TickDescriptorSignalsEachTickUntilConsumed) {
  testing_support::FreshPlatform platform;
  ConsumeTick();
  EXPECT_FALSE(Readable(TickDescriptor()));
  const std::uint64_t before = TicksDelivered();
  FireTick();
  EXPECT_TRUE(Readable(TickDescriptor()));
  EXPECT_EQ(TicksDelivered(), before + 1);
  ConsumeTick();
  EXPECT_FALSE(Readable(TickDescriptor()));
}

TEST(Timer, TickRateComesFromTheEnvironment) {
  unsetenv("REELHOUSE_TICK_HZ");
  EXPECT_NEAR(TickRate(), 18.2, 0.01);
  setenv("REELHOUSE_TICK_HZ", "250", 1);
  EXPECT_DOUBLE_EQ(TickRate(), 250.0);
  for (const char* bad : {"0", "-3", "fast", ""}) {
    setenv("REELHOUSE_TICK_HZ", bad, 1);
    EXPECT_NEAR(TickRate(), 18.2, 0.01) << bad;
  }
  unsetenv("REELHOUSE_TICK_HZ");
}

TEST(Timer, ThreadCallsTheInstalledHandlerUntilStopped) {
  testing_support::FreshPlatform platform;
  setenv("REELHOUSE_TICK_HZ", "500", 1);
  chained = SetTimerVector(&CountingHook);
  hookCalls = 0;
  StartTimer();
  EXPECT_TRUE(TimerRunning());
  // The hook counts on the tick thread, which signals nothing else.
  (void)testing_support::Eventually([] { return hookCalls.load() >= 10; }, std::chrono::seconds(20));
  StopTimer();
  EXPECT_FALSE(TimerRunning());
  EXPECT_GE(hookCalls.load(), 10);
  const int afterStop = hookCalls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(hookCalls.load(), afterStop);
  unsetenv("REELHOUSE_TICK_HZ");
}

TEST(Timer, IdleWaitTakesTheTicksOnlyFromARunningThreadAndOneAtATime) {
  testing_support::FreshPlatform platform;
  std::int64_t deadline = 0;
  ASSERT_FALSE(TimerRunning());
  EXPECT_FALSE(TakeOverTicks(deadline));

  setenv("REELHOUSE_TICK_HZ", "0.05", 1);  // twenty seconds to the first tick
  StartTimer();
  const std::uint64_t before = TicksDelivered();
  ASSERT_TRUE(TakeOverTicks(deadline));
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  EXPECT_GT(deadline, static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
  std::int64_t other = 0;
  EXPECT_FALSE(TakeOverTicks(other));  // a second wait polls the tick descriptor instead
  // Handed back before its deadline: no tick, and the same deadline goes on.
  EXPECT_EQ(HandBackTicks(), 0u);
  EXPECT_EQ(TicksDelivered(), before);
  ASSERT_TRUE(TakeOverTicks(other));
  EXPECT_EQ(other, deadline);
  EXPECT_EQ(HandBackTicks(), 0u);
  StopTimer();
  EXPECT_FALSE(TakeOverTicks(other));
  unsetenv("REELHOUSE_TICK_HZ");
}

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Held for over a second: the ticks a wait slept through on purpose are all
// run, in order and through the handler, and the thread goes on with the
// deadline after them; held as long without saying so, it is a stall and the
// ticks start afresh.
TEST(Timer, HandBackCatchesUpTheTicksSleptThroughButNotAStall) {
  testing_support::FreshPlatform platform;
  setenv("REELHOUSE_TICK_HZ", "50", 1);
  chained = SetTimerVector(&CountingHook);
  StartTimer();
  constexpr std::int64_t kPeriod = 20000000;
  constexpr std::int64_t kHeld = 60;  // 1.2 s

  std::int64_t deadline = 0, period = 0;
  ASSERT_TRUE(TakeOverTicks(deadline, &period));
  EXPECT_EQ(period, kPeriod);
  const std::int64_t sleptUntil = deadline + (kHeld - 1) * period;
  while (NowNs() < sleptUntil) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  hookCalls = 0;
  const std::uint64_t before = TicksDelivered();
  const std::int64_t earliest = NowNs();
  const std::uint32_t ran = HandBackTicks(sleptUntil);
  const std::int64_t latest = NowNs();
  EXPECT_GE(static_cast<std::int64_t>(ran), (earliest - deadline) / period + 1);
  EXPECT_LE(static_cast<std::int64_t>(ran), (latest - deadline) / period + 1);
  EXPECT_EQ(hookCalls.load(), static_cast<int>(ran));
  EXPECT_EQ(TicksDelivered() - before, ran);
  std::int64_t next = 0;
  ASSERT_TRUE(TakeOverTicks(next));
  // The thread may have run one more in between; the series is the same.
  EXPECT_EQ(next, deadline + static_cast<std::int64_t>(TicksDelivered() - before) * period);

  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(HandBackTicks(), 1u);
  ASSERT_TRUE(TakeOverTicks(next));
  EXPECT_GT(next, NowNs() - period);  // afresh from now, not the old series
  (void)HandBackTicks();

  StopTimer();
  unsetenv("REELHOUSE_TICK_HZ");
}

}  // namespace
}  // namespace reelhouse::platform
