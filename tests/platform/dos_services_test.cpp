#include "platform/pc/dos_services.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/timer.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal_keyboard.h"
#include "support/exclusive_wait.h"
#include "support/fresh_platform.h"
#include "support/thread_asleep.h"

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
    LocalConsole().SetKeyboard(std::make_unique<FlagKeyboard>(false));
    // So slow that a wait ended by its safety bound (tens of seconds) is
    // told apart from one ended by input.
    setenv("REELHOUSE_TICK_HZ", "0.05", 1);
  }
  void TearDown() override { unsetenv("REELHOUSE_TICK_HZ"); }

  static double SecondsOfIdleWait() {
    const auto start = steady_clock::now();
    IdleWait();
    return std::chrono::duration<double>(steady_clock::now() - start).count();
  }

  testing_support::FreshPlatform platform_;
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
  // Idle calls that return at once: the fixture's tick is so slow that a
  // blocking one would wait out its forty-second bound.
  DosAnswers answers;
  answers.idleBlocks = false;
  SetDosAnswers(answers);
  Registers before;
  DosInterrupt(0x28, before);  // no log installed yet: not recorded anywhere
  InterruptLog log;
  Registers regs;
  regs.ax = 0x1680;
  regs.si = 7;
  DosInterrupt(0x2F, regs);
  Registers none;
  DosInterrupt(0x28, none);
  const auto issued = log.Issued();
  ASSERT_EQ(issued.size(), 2u);
  EXPECT_EQ(issued[0].vector, 0x2F);
  EXPECT_EQ(issued[0].in.ax, 0x1680);
  EXPECT_EQ(issued[0].in.si, 7);
  EXPECT_EQ(issued[1], (IssuedInterrupt{0x28, Registers{}}));
  log.Clear();
  EXPECT_TRUE(log.Issued().empty());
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
  SetIdleTickBudget(kMaxIdleTickBudget);  // no tick thread: changes nothing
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
// signals must still end it at once, with or without a budget, also after the set of descriptors has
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
    // The second wait may sleep through eighteen ticks (six minutes here).
    if (round == 1) SetIdleTickBudget(kMaxIdleTickBudget);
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
  SetIdleTickBudget(kMaxIdleTickBudget);
  EXPECT_LT(SecondsOfIdleWait(), 10.0);
  raiser.join();
  EXPECT_TRUE(HangupSignalled());
  EXPECT_EQ(TicksDelivered(), ticksBefore);
  StopTimer();
}

class PipeKeyboard final : public Keyboard {
 public:
  explicit PipeKeyboard(int fd) : fd_(fd) {}
  bool KeyAvailable() override { return false; }
  BiosKey PeekKey() override { return {}; }
  BiosKey ReadKey() override { return {}; }
  int WaitDescriptor() const override { return fd_; }

 private:
  int fd_;
};

std::atomic<bool> lineHolds{false};

// One wait on one set: the line, the keyboard, another source's descriptor,
// a signal and input a source holds each end it at once, and the deadline
// ends it when nothing else does. What woke a wait and was taken ends no
// later one.
TEST_F(DosServicesTest, EverythingTheWaitWatchesEndsItAndTheDeadlineEndsItOtherwise) {
  int line[2], keys[2], other[2];
  ASSERT_EQ(pipe(line), 0);
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(pipe(other), 0);
  SetIdleDescriptors(IdleSource::Line, {line[0]});
  SetIdleDescriptors(IdleSource::Keyboard, {other[0]});
  SetIdleHeldInput(IdleSource::Line, [] { return lineHolds.load(); });
  LocalConsole().SetKeyboard(std::make_unique<PipeKeyboard>(keys[0]));
  InstallSignalHandlers();
  StartTimer();  // 0.05 Hz: the first tick is twenty seconds away
  const std::uint64_t ticksBefore = TicksDelivered();
  const auto waiter = static_cast<pid_t>(gettid());
  struct Case {
    const char* what;
    std::function<void()> wake;
    bool beforeTheWait;
  };
  const Case cases[] = {
      {"the line", [&] { ASSERT_EQ(write(line[1], "k", 1), 1); }, false},
      {"the keyboard", [&] { ASSERT_EQ(write(keys[1], "s", 1), 1); }, false},
      {"another descriptor", [&] { ASSERT_EQ(write(other[1], "v", 1), 1); }, false},
      {"a signal", [] { kill(getpid(), SIGHUP); }, false},
      {"input the line holds", [] { lineHolds = true; }, true},
  };
  for (const Case& c : cases) {
    if (c.beforeTheWait) c.wake();
    std::thread waker([&] {
      if (c.beforeTheWait) return;
      testing_support::UntilAsleep(waiter);
      c.wake();
    });
    SetIdleTickBudget(kMaxIdleTickBudget);
    EXPECT_LT(SecondsOfIdleWait(), 10.0) << c.what;
    waker.join();
    // The door takes what woke it.
    lineHolds = false;
    ResetSignalFlags();
    char taken[8];
    for (int fd : {line[0], keys[0], other[0]}) {
      for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 0) == 1;) ASSERT_EQ(read(fd, taken, sizeof taken), 1);
    }
  }
  EXPECT_EQ(TicksDelivered(), ticksBefore);
  StopTimer();

  setenv("REELHOUSE_TICK_HZ", "50", 1);
  StartTimer();
  for (int wait = 0; wait < 3; ++wait) {
    const std::uint64_t before = TicksDelivered();
    IdleWait();
    EXPECT_GT(TicksDelivered(), before) << "wait " << wait;
  }
  StopTimer();
  SetIdleHeldInput(IdleSource::Line, nullptr);
  SetIdleDescriptors(IdleSource::Keyboard, {});
  for (int fd : {line[0], line[1], keys[0], keys[1], other[0], other[1]}) close(fd);
}

// The sysop's keyboard is asked only for the keys it has read already (its
// descriptor is in the set): one it holds, and the Esc of half a sequence
// whose rest never comes, end the wait and the look before a frame at once,
// as keys still on its descriptor do.
TEST_F(DosServicesTest, KeysTheSysopsKeyboardHoldsEndTheWaitAsKeysOnItsDescriptorDo) {
  InstallSignalHandlers();
  StartTimer();  // 0.05 Hz: the first tick is twenty seconds away
  const auto waiter = static_cast<pid_t>(gettid());
  // One pipe for every case: the wait's set is kept while the keyboard's
  // descriptor stays, and a new keyboard may take the last one's place.
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  struct Case {
    const char* what;
    const char* typedBefore;  // and read up to its first key
    const char* typedDuring;
    char next;
  };
  const Case cases[] = {
      {"a key held behind the one read", "ab", nullptr, 'b'},
      {"an Esc whose sequence never ends", "x\x1b", nullptr, '\x1b'},
      {"a key on the descriptor", nullptr, "s", 's'},
  };
  for (const bool frameLook : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (frameLook ? ", the look before a frame" : ", the wait");
      auto owned = std::make_unique<TerminalKeyboard>(keys[0]);
      TerminalKeyboard& keyboard = *owned;
      LocalConsole().SetKeyboard(std::move(owned));
      if (c.typedBefore != nullptr) {
        const std::string typed = c.typedBefore;
        ASSERT_EQ(write(keys[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        EXPECT_EQ(keyboard.ReadKey().ch, static_cast<std::uint8_t>(typed[0])) << what;
      }
      std::thread typist([&] {
        if (c.typedDuring == nullptr) return;
        testing_support::UntilAsleep(waiter);
        ASSERT_EQ(write(keys[1], c.typedDuring, 1), 1);
      });
      const auto start = steady_clock::now();
      if (frameLook) {
        EXPECT_TRUE(InputWithin(keyboard, std::chrono::seconds(10))) << what;
      } else {
        SetIdleTickBudget(kMaxIdleTickBudget);
        IdleWait();
      }
      EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5)) << what;
      typist.join();
      ASSERT_TRUE(keyboard.KeyAvailable()) << what;
      EXPECT_EQ(keyboard.ReadKey().ch, static_cast<std::uint8_t>(c.next)) << what;
      LocalConsole().SetKeyboard(std::make_unique<FlagKeyboard>(false));
    }
  }
  close(keys[0]);
  close(keys[1]);
  StopTimer();
}

// A wait that input ends leaves nothing armed that could cut short what the
// door does next (such as the 30 ms wait for the rest of a sysop's escape
// sequence): a poll right after it, past the wait's deadline, runs its time.
TEST_F(DosServicesTest, AWaitThatInputEndsLeavesNothingArmedBehindIt) {
  setenv("REELHOUSE_TICK_HZ", "50", 1);
  StartTimer();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  SetIdleDescriptors(IdleSource::Line, {fds[0]});
  for (int key = 0; key < 3; ++key) {
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    SetIdleTickBudget(2);
    IdleWait();
    char taken = 0;
    ASSERT_EQ(read(fds[0], &taken, 1), 1);
    // Three tick periods: past the deadline of the wait just ended.
    EXPECT_EQ(poll(nullptr, 0, 60), 0) << "key " << key << ": " << (errno == EINTR ? "interrupted" : "");
  }
  StopTimer();
  SetIdleDescriptors(IdleSource::Line, {});
  close(fds[0]);
  close(fds[1]);
}

std::atomic<int> refusals{0};
template <int kErrno>
int RefusedEpollPwait2(int, epoll_event*, int, const timespec*, const sigset_t*) {
  refusals.fetch_add(1);
  errno = kErrno;
  return -1;
}

long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// A kernel that refuses epoll_pwait2 (before 5.11, or a container's filter):
// the wait asks once, then sleeps in epoll_wait to the deadline, one wake-up
// a wait as before, never returning early to be called again at once.
TEST_F(DosServicesTest, WhereEpollPwait2IsRefusedTheWaitStillSleepsToItsDeadline) {
  constexpr double kRate = 50.0;
  setenv("REELHOUSE_TICK_HZ", "50", 1);
  StartTimer();
  struct Case {
    const char* what;
    EpollPwait2Call call;
  };
  for (const Case& c :
       {Case{"ENOSYS", &RefusedEpollPwait2<ENOSYS>}, Case{"EPERM", &RefusedEpollPwait2<EPERM>}}) {
    SetEpollPwait2Call(c.call);
    refusals = 0;
    for (int wait = 0; wait < 3; ++wait) {
      const std::uint64_t ticks = TicksDelivered();
      const long switches = VoluntarySwitches();
      SetIdleTickBudget(kMaxIdleTickBudget);
      const double seconds = SecondsOfIdleWait();
      // Eighteen ticks, the first of them maybe almost due.
      EXPECT_GE(seconds, (kMaxIdleTickBudget - 1) / kRate) << c.what << " wait " << wait;
      EXPECT_GE(TicksDelivered() - ticks, kMaxIdleTickBudget) << c.what << " wait " << wait;
      EXPECT_LE(VoluntarySwitches() - switches, 3) << c.what << " wait " << wait;
    }
    EXPECT_EQ(refusals.load(), 1) << c.what;
  }
  SetEpollPwait2Call(nullptr);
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

std::atomic<std::uint64_t> ticksOnOtherThreads{0};
std::thread::id waitingThread;
void ThreadNotingHook() {
  hookTicks.fetch_add(1);
  if (std::this_thread::get_id() != waitingThread) ticksOnOtherThreads.fetch_add(1);
  chainedVector();
}

// A budgeted wait with nothing to wake it sleeps through its ticks in one
// wake-up and runs each of them itself before it returns: the count is then
// at least the budget (none is left for later), at most the deadlines that
// have passed (none early or twice). A budget over the cap is the cap; no
// budget, or one used up or left by its scope, is the plain wait for the
// next tick.
TEST_F(DosServicesTest, BudgetedWaitRunsEveryTickItSleptThroughBeforeItReturns) {
  setenv("REELHOUSE_TICK_HZ", "200", 1);
  waitingThread = std::this_thread::get_id();
  chainedVector = SetTimerVector(&ThreadNotingHook);
  StartTimer();
  // The series of deadlines, to count the ticks due at any time.
  std::int64_t firstNs = 0, periodNs = 0;
  ASSERT_TRUE(TakeOverTicks(firstNs, &periodNs));
  const std::uint64_t base = hookTicks.load() + HandBackTicks();
  const auto dueBy = [&](std::int64_t ns) { return ns < firstNs ? 0 : (ns - firstNs) / periodNs + 1; };
  const auto nowNs = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  };

  enum class How { Set, UsedUpBefore, LeftByItsScope };
  struct Case {
    const char* what;
    How how;
    std::uint32_t budget;
    std::uint64_t atLeast, atMost;  // ticks run during the wait
  };
  const Case cases[] = {
      {"no budget", How::Set, 0, 1, 17},
      {"budget 1", How::Set, 1, 1, 17},
      {"budget 5", How::Set, 5, 5, 1000},
      {"budget 18", How::Set, 18, 18, 1000},
      {"budget 40, capped", How::Set, 40, 18, 39},
      {"used up by the wait before", How::UsedUpBefore, 18, 1, 17},
      {"left by its scope", How::LeftByItsScope, 18, 1, 17},
  };
  for (const Case& c : cases) {
    if (c.how == How::UsedUpBefore) {
      SetIdleTickBudget(c.budget);
      IdleWait();
    } else if (c.how == How::LeftByItsScope) {
      const ScopedIdleTickBudget unused(c.budget);
    }
    const std::uint64_t before = hookTicks.load();
    ticksOnOtherThreads = 0;
    if (c.how == How::Set) SetIdleTickBudget(c.budget);
    const long switchesBefore = VoluntarySwitches();
    IdleWait();
    const long switches = VoluntarySwitches() - switchesBefore;
    const std::uint64_t after = hookTicks.load();
    const std::int64_t returned = nowNs();
    EXPECT_GE(after - before, c.atLeast) << c.what;
    EXPECT_LE(after - before, c.atMost) << c.what;
    EXPECT_LE(static_cast<std::int64_t>(after - base), dueBy(returned)) << c.what;
    if (c.atLeast >= 5) {
      // The tick thread slept through them, and so did this one.
      EXPECT_LE(ticksOnOtherThreads.load(), 1u) << c.what;
      EXPECT_LE(switches, 3) << c.what;
    }
  }
  StopTimer();
  SetTimerVector(chainedVector);
}

// The short look for input before a frame waits in the idle wait's set,
// queued ahead of another thread's exclusive wait on the same device (as the
// UART's receive thread waits): a byte that comes during the look ends it and
// wakes that other thread not at all.
TEST_F(DosServicesTest, TheLookBeforeAFrameIsWokenAloneAheadOfAnotherWaitOnTheDevice) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  SetIdleDescriptors(IdleSource::Line, {fds[0]});
  Keyboard& keyboard = LocalConsole().keyboard();
  EXPECT_FALSE(InputWithin(keyboard, std::chrono::nanoseconds(0)));  // the set made, nothing there
  const int other = testing_support::ExclusiveWaitOn(fds[0]);        // queued behind it
  ASSERT_GE(other, 0);
  const int stop = eventfd(0, EFD_CLOEXEC);
  epoll_event stopEvent{};
  stopEvent.events = EPOLLIN;
  stopEvent.data.fd = stop;
  ASSERT_EQ(epoll_ctl(other, EPOLL_CTL_ADD, stop, &stopEvent), 0);
  std::atomic<pid_t> otherTid{0};
  bool otherSawTheByte = false;
  std::thread otherWait([&] {
    otherTid = static_cast<pid_t>(syscall(SYS_gettid));
    epoll_event events[2];
    const int n = epoll_wait(other, events, 2, 10000);
    for (int i = 0; i < n; ++i) otherSawTheByte = otherSawTheByte || events[i].data.fd == fds[0];
  });
  const auto self = static_cast<pid_t>(syscall(SYS_gettid));
  std::thread typist([&] {
    EXPECT_TRUE(testing_support::Eventually([&] {
      return otherTid.load() != 0 && testing_support::InEpollWait(otherTid.load()) &&
             testing_support::InEpollWait(self);
    }));
    EXPECT_EQ(write(fds[1], "k", 1), 1);
  });
  const auto start = steady_clock::now();
  EXPECT_TRUE(InputWithin(keyboard, std::chrono::seconds(10)));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(8));
  typist.join();
  const std::uint64_t one = 1;
  ASSERT_EQ(write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  otherWait.join();
  EXPECT_FALSE(otherSawTheByte);
  for (const int fd : {other, stop, fds[0], fds[1]}) close(fd);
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
