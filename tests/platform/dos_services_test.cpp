#include "platform/dos_services.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/console.h"
#include "platform/timer.h"

namespace reelhouse::platform {
namespace {

using std::chrono::steady_clock;

class FlagKeyboard final : public Keyboard {
 public:
  explicit FlagKeyboard(bool available) : available_(available) {}
  bool KeyAvailable() override { return available_; }
  BiosKey PeekKey() override { return {'x', 0x2D}; }
  BiosKey ReadKey() override { return {'x', 0x2D}; }

 private:
  bool available_;
};

class DosServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDosAnswers();
    ClearIssuedInterrupts();
    ResetSignalFlags();
    LocalConsole().SetKeyboard(std::make_unique<FlagKeyboard>(false));
    // So slow that a wait ended by its safety bound (tens of seconds) is
    // told apart from one ended by input.
    setenv("REELHOUSE_TICK_HZ", "0.05", 1);
  }
  void TearDown() override {
    SetIdleDescriptors(IdleSource::Line, {});
    ResetDosAnswers();
    ResetSignalFlags();
    unsetenv("REELHOUSE_TICK_HZ");
  }

  static double SecondsOfIdleWait() {
    const auto start = steady_clock::now();
    IdleWait();
    return std::chrono::duration<double>(steady_clock::now() - start).count();
  }
};

Registers Ask(std::uint8_t vector, std::uint16_t ax, std::uint16_t cx = 0, std::uint16_t dx = 0) {
  Registers regs;
  regs.ax = ax;
  regs.cx = cx;
  regs.dx = dx;
  DosInterrupt(vector, regs);
  return regs;
}

TEST_F(DosServicesTest, LinuxAnswersArePlainDos622) {
  EXPECT_EQ(Ask(0x21, 0x2B01, 0x4445, 0x5351).ax & 0xFF, 0xFF);  // no DESQview
  EXPECT_EQ(Ask(0x2F, 0x1600).ax & 0xFF, 0x00);                  // no Windows
  EXPECT_EQ(Ask(0x21, 0x3001).ax, 0x1606);                       // AL 6, AH 22
  EXPECT_EQ(*InDosFlagAddress(), 0);
}

TEST_F(DosServicesTest, InjectedAnswersComeBack) {
  DosAnswers answers;
  answers.desqview = true;
  answers.windowsAl = 0x03;
  answers.dosMajor = 20;
  answers.dosMinor = 30;
  answers.inDos = 1;
  SetDosAnswers(answers);
  EXPECT_NE(Ask(0x21, 0x2B01, 0x4445, 0x5351).ax & 0xFF, 0xFF);
  // Only the impossible date "DESQ" is DESQview's question.
  EXPECT_EQ(Ask(0x21, 0x2B01, 0x1234, 0x5351).ax & 0xFF, 0xFF);
  EXPECT_EQ(Ask(0x2F, 0x1600).ax & 0xFF, 0x03);
  EXPECT_EQ(Ask(0x21, 0x3001).ax, (30 << 8) | 20);
  EXPECT_EQ(*InDosFlagAddress(), 1);
}

TEST_F(DosServicesTest, RecordsEveryInterruptWithTheRegistersPassedIn) {
  DosAnswers answers;
  answers.idleBlocks = false;
  SetDosAnswers(answers);
  Registers regs;
  regs.ax = 0x1680;
  regs.si = 7;
  DosInterrupt(0x2F, regs);
  Registers none;
  DosInterrupt(0x28, none);
  const auto issued = IssuedInterrupts();
  ASSERT_EQ(issued.size(), 2u);
  EXPECT_EQ(issued[0].vector, 0x2F);
  EXPECT_EQ(issued[0].in.ax, 0x1680);
  EXPECT_EQ(issued[0].in.si, 7);
  EXPECT_EQ(issued[1], (IssuedInterrupt{0x28, Registers{}}));
  ClearIssuedInterrupts();
  EXPECT_TRUE(IssuedInterrupts().empty());
}

TEST_F(DosServicesTest, IdleWaitWakesOnLineInputBeforeAnyTick) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  SetIdleDescriptors(IdleSource::Line, {fds[0]});
  const std::uint64_t ticksBefore = TicksDelivered();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(write(fds[1], "k", 1), 1);
  });
  const double seconds = SecondsOfIdleWait();
  writer.join();
  EXPECT_LT(seconds, 20.0);  // the safety bound is 40 s at this tick rate
  EXPECT_EQ(TicksDelivered(), ticksBefore);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(DosServicesTest, IdleWaitWakesOnTheNextTick) {
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      FireTick();
    }
  });
  const double seconds = SecondsOfIdleWait();
  done = true;
  ticker.join();
  EXPECT_LT(seconds, 20.0);
}

TEST_F(DosServicesTest, IdleWaitReturnsAtOnceWhenAKeyIsWaitingOrASignalCame) {
  LocalConsole().SetKeyboard(std::make_unique<FlagKeyboard>(true));
  EXPECT_LT(SecondsOfIdleWait(), 20.0);
  LocalConsole().SetKeyboard(std::make_unique<FlagKeyboard>(false));

  InstallSignalHandlers();
  std::thread raiser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGTERM);
  });
  EXPECT_LT(SecondsOfIdleWait(), 20.0);
  raiser.join();
  EXPECT_TRUE(TerminateSignalled());
  EXPECT_FALSE(HangupSignalled());
}

// While the tick thread runs, the wait runs the ticks itself; input and
// signals must still end it at once, also after the set of descriptors has
// changed under the same numbers (a line closed and another opened).
TEST_F(DosServicesTest, WithTheTickThreadRunningInputAndSignalsStillEndTheWait) {
  StartTimer();  // 0.05 Hz: the first tick is twenty seconds away
  const std::uint64_t ticksBefore = TicksDelivered();
  for (int round = 0; round < 2; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    SetIdleDescriptors(IdleSource::Line, {fds[0]});
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(write(fds[1], "k", 1), 1);
    });
    EXPECT_LT(SecondsOfIdleWait(), 10.0) << "round " << round;
    writer.join();
    SetIdleDescriptors(IdleSource::Line, {});
    close(fds[0]);
    close(fds[1]);
  }
  InstallSignalHandlers();
  std::thread raiser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGHUP);
  });
  EXPECT_LT(SecondsOfIdleWait(), 10.0);
  raiser.join();
  EXPECT_TRUE(HangupSignalled());
  EXPECT_EQ(TicksDelivered(), ticksBefore);
  StopTimer();
}

std::atomic<std::uint64_t> hookTicks{0};
InterruptHandler chainedVector = nullptr;
void CountingHook() {
  hookTicks.fetch_add(1);
  chainedVector();
}

// The ticks go from the tick thread to the idle wait and back many times: the
// count over the stretch must match the elapsed time, with no tick run twice
// (by both) and none dropped (nobody running them after a hand-back). Loose
// bounds: a loaded machine delays ticks but the deadlines catch up.
TEST_F(DosServicesTest, TicksAreNeitherLostNorDoubledAcrossIdleAndBusyStretches) {
  constexpr double kRate = 1000.0;
  setenv("REELHOUSE_TICK_HZ", "1000", 1);
  chainedVector = SetTimerVector(&CountingHook);
  StartTimer();
  const auto spin = [](std::chrono::microseconds length) {
    const auto until = steady_clock::now() + length;
    while (steady_clock::now() < until) {
    }
  };

  hookTicks = 0;
  const std::uint64_t deliveredBefore = TicksDelivered();
  const auto start = steady_clock::now();
  int waits = 0, waitsWithoutTick = 0;
  std::uint64_t longestBusyTicks = 0;
  for (int i = 0; std::chrono::duration<double>(steady_clock::now() - start).count() < 1.5; ++i) {
    for (int w = 0; w <= i % 3; ++w) {
      const std::uint64_t before = hookTicks.load();
      IdleWait();
      ++waits;
      if (hookTicks.load() == before) ++waitsWithoutTick;
    }
    // Busy: computing, or blocked outside the idle call as while a child runs.
    switch (i % 4) {
      case 0:
        spin(std::chrono::microseconds(300 + (i * 137) % 1700));
        break;
      case 1:
        std::this_thread::sleep_for(std::chrono::microseconds((i * 211) % 3000));
        break;
      case 2:
        break;  // straight back into the wait
      default:
        if (i % 60 == 3) {
          const std::uint64_t before = hookTicks.load();
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          longestBusyTicks = std::max(longestBusyTicks, hookTicks.load() - before);
        }
    }
  }
  const double elapsed = std::chrono::duration<double>(steady_clock::now() - start).count();
  StopTimer();
  SetTimerVector(chainedVector);

  const double expected = elapsed * kRate;
  const auto counted = static_cast<double>(hookTicks.load());
  EXPECT_LE(counted, expected * 1.2 + 5) << waits << " waits over " << elapsed << " s";
  EXPECT_GE(counted, expected * 0.5) << waits << " waits over " << elapsed << " s";
  EXPECT_EQ(TicksDelivered() - deliveredBefore, hookTicks.load());
  // Each wait ends with a tick: nothing else can end it here.
  EXPECT_EQ(waitsWithoutTick, 0) << "of " << waits;
  // Blocked a tenth of a second right after a wait: the thread took the ticks back.
  EXPECT_GE(longestBusyTicks, 50u);
}

TEST_F(DosServicesTest, SignalsRaiseTheirOwnFlags) {
  InstallSignalHandlers();
  raise(SIGHUP);
  EXPECT_TRUE(HangupSignalled());
  EXPECT_FALSE(TerminateSignalled());
  raise(SIGINT);
  EXPECT_TRUE(TerminateSignalled());
  ResetSignalFlags();
  EXPECT_FALSE(HangupSignalled());
  EXPECT_FALSE(TerminateSignalled());
}

}  // namespace
}  // namespace reelhouse::platform
