/*
 * Runs the door's multitasker start-up against scripted DOS answers and checks which interrupts it
 * issues, and how time-slice releases, the timer hook and termination signals behave afterwards.
 * The fixture supplies a fixed clock and a fresh platform, and its interrupt log is cleared before
 * each step so that a comparison sees that step alone. Start-up must come before a release or a
 * tick is tested, since it picks the release method and hooks the timer vector. Runtime state,
 * exit steps, the timer vector and the hang-up action outlive a single call, so set-up and
 * tear-down put them back around each test.
 */
#include "door/runtime/multitasker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "common/program_end.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/runtime_state.h"
#include "platform/dos/dos_path.h"
#include "platform/host/clock.h"
#include "platform/pc/dos_services.h"
#include "platform/pc/timer.h"
#include "support/fake_clock.h"
#include "support/fresh_platform.h"

namespace reelhouse::door {
namespace {

using platform::DosAnswers;
using platform::IssuedInterrupt;
using platform::Registers;

IssuedInterrupt Int(std::uint8_t vector, std::uint16_t ax) {
  Registers regs;
  regs.ax = ax;
  return {vector, regs};
}
// This is DOS's set-date call with an impossible date: DH=53h would be month 83. Plain DOS
// therefore refuses it, which is how start-up tells that DESQview is absent.
IssuedInterrupt DesqviewQuery() {
  Registers regs;
  regs.ax = 0x2B01;
  regs.cx = 0x4445;
  regs.dx = 0x5351;
  return {0x21, regs};
}

class MultitaskerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetExitSteps();
    ResetDoorState();
    // Taken before any start-up hooks the vector, so a test can check that the exit steps bring
    // back this very handler.
    previousVector_ = platform::TimerVector();
  }
  void TearDown() override {
    // The exit steps take the tick hook off the vector again. The hang-up action is dropped too,
    // because a test's action may refer to its own local variables.
    RunExitSteps();
    SetHangupAction({});
  }

  // Starts up under the given answers; the idle calls return at once so that
  // each release can be counted.
  void StartUnder(DosAnswers answers) {
    answers.idleBlocks = false;
    platform::SetDosAnswers(answers);
    // Cleared before start-up, so the log then holds the detection queries and nothing from an
    // earlier row or test.
    log_.Clear();
    MultitaskerStartup("reelhous");
  }

  // What one release and one critical section issue, with TickCount well past
  // the rate limit.
  std::vector<IssuedInterrupt> OneOfEach() {
    // Consecutive table rows release at this same tick. A rate-limited row that follows another
    // passes only if start-up has also set the last release back: 100 - 100 would be under the
    // four ticks required.
    Runtime().TickCount = 100;
    log_.Clear();
    ReleaseTimeSlice();
    BeginCritical();
    EndCritical();
    return log_.Issued();
  }

  // Must stand before platform_, which is given its address: members are built in this order and
  // destroyed in reverse.
  testing_support::FakeClock clock_{{1994, 11, 27, 0}, {23, 59, 58, 99}};
  testing_support::FreshPlatform platform_{&clock_};
  platform::InterruptHandler previousVector_ = nullptr;
  platform::InterruptLog log_;
};

struct DetectionRow {
  const char* name;
  bool desqview;
  std::uint8_t windowsAl;
  std::uint8_t dosMajor;
  std::uint8_t type;
  bool active;
  std::vector<IssuedInterrupt> queries;  // after the InDOS request
  std::vector<IssuedInterrupt> inUse;    // release, begin, end
};

// The queries stop at the first one that settles the type: DESQview, then Windows, then the DOS
// version. Windows answers of 03h and 04h count; 00h, 01h, 80h and FFh fall through to the
// version, where 5 gives DOS 5, 10 and 20 give OS/2, and 4, 6 and 7 give plain DOS.
TEST_F(MultitaskerTest, DetectionTable) {
  const IssuedInterrupt windowsQuery = Int(0x2F, 0x1600);
  const IssuedInterrupt versionQuery = Int(0x21, 0x3001);
  const IssuedInterrupt idle2f = Int(0x2F, 0x1680);
  const std::vector<DetectionRow> rows = {
      {"DESQview, even with Windows",
       true,
       0x03,
       6,
       kMultitaskerDesqview,
       true,
       {DesqviewQuery()},
       {Int(0x15, 0x1000), Int(0x15, 0xDE1C), Int(0x15, 0x101C)}},
      {"Windows 3.1 enhanced",
       false,
       0x03,
       6,
       kMultitaskerWindows,
       true,
       {DesqviewQuery(), windowsQuery},
       {idle2f, Int(0x2F, 0x1681), Int(0x2F, 0x1682)}},
      {"Windows 4",
       false,
       0x04,
       7,
       kMultitaskerWindows,
       true,
       {DesqviewQuery(), windowsQuery},
       {idle2f, Int(0x2F, 0x1681), Int(0x2F, 0x1682)}},
      {"Windows standard mode 00h",
       false,
       0x00,
       6,
       kMultitaskerDos,
       false,
       {DesqviewQuery(), windowsQuery, versionQuery},
       {Int(0x28, 0)}},
      {"Windows standard mode 80h",
       false,
       0x80,
       5,
       kMultitaskerDos5,
       false,
       {DesqviewQuery(), windowsQuery, versionQuery},
       {idle2f}},
      {"Windows/386 2.x 01h",
       false,
       0x01,
       5,
       kMultitaskerDos5,
       false,
       {DesqviewQuery(), windowsQuery, versionQuery},
       {idle2f}},
      {"Windows/386 2.x FFh",
       false,
       0xFF,
       6,
       kMultitaskerDos,
       false,
       {DesqviewQuery(), windowsQuery, versionQuery},
       {Int(0x28, 0)}},
      {"OS/2 1.x",
       false,
       0x00,
       10,
       kMultitaskerOs2,
       false,
       {DesqviewQuery(), windowsQuery, versionQuery},
       {idle2f}},
      {"OS/2 2.x",
       false,
       0x00,
       20,
       kMultitaskerOs2,
       false,
       {DesqviewQuery(), windowsQuery, versionQuery},
       {idle2f}},
      {"DOS 5",
       false,
       0x00,
       5,
       kMultitaskerDos5,
       false,
       {DesqviewQuery(), windowsQuery, versionQuery},
       {idle2f}},
      {"DOS 4",
       false,
       0x00,
       4,
       kMultitaskerDos,
       false,
       {DesqviewQuery(), windowsQuery, versionQuery},
       {Int(0x28, 0)}},
      {"DOS 7",
       false,
       0x00,
       7,
       kMultitaskerDos,
       false,
       {DesqviewQuery(), windowsQuery, versionQuery},
       {Int(0x28, 0)}},
  };
  for (const DetectionRow& row : rows) {
    SCOPED_TRACE(row.name);
    ResetExitSteps();
    DosAnswers answers;
    answers.desqview = row.desqview;
    answers.windowsAl = row.windowsAl;
    answers.dosMajor = row.dosMajor;
    StartUnder(answers);
    EXPECT_EQ(MultitaskerType(), row.type);
    EXPECT_EQ(MultitaskerActive(), row.active);
    std::vector<IssuedInterrupt> expected = {Int(0x21, 0x3400)};
    expected.insert(expected.end(), row.queries.begin(), row.queries.end());
    EXPECT_EQ(log_.Issued(), expected);
    // For the types that are not active the expected list has the release alone, so beginning and
    // ending a critical section must issue nothing there.
    EXPECT_EQ(OneOfEach(), row.inUse);
  }
}

TEST_F(MultitaskerTest, LinuxIsPlainDosReleasingOnEveryCall) {
  StartUnder(DosAnswers{});
  EXPECT_EQ(MultitaskerType(), kMultitaskerDos);
  log_.Clear();
  for (int i = 0; i < 3; ++i) ReleaseTimeSlice();  // TickCount stays 0
  // The tick never moves from 0, so a rate limit would have held these calls back; three releases
  // show that plain DOS has none.
  EXPECT_EQ(log_.Issued().size(), 3u);
}

TEST_F(MultitaskerTest, RateLimitReleasesOnceEveryFourTicksAndNotBeforeTheFourth) {
  DosAnswers windows;
  windows.windowsAl = 0x03;
  StartUnder(windows);
  std::vector<std::uint32_t> releasedAt;
  for (std::uint32_t tick = 0; tick <= 13; ++tick) {
    Runtime().TickCount = tick;
    log_.Clear();
    ReleaseTimeSlice();
    // The second call in the same tick must issue nothing, which the limit of one logged interrupt
    // checks.
    ReleaseTimeSlice();
    const auto issued = log_.Issued();
    ASSERT_LE(issued.size(), 1u) << "tick " << tick;
    if (!issued.empty()) releasedAt.push_back(tick);
  }
  // The last release starts at 0, so the first comes at 4 - 0 = 4; the next need 8 - 4 and 12 - 8.
  // Tick 13 is only one past the last.
  EXPECT_EQ(releasedAt, (std::vector<std::uint32_t>{4, 8, 12}));
  EXPECT_EQ(LastRelease(), 12u);
}

TEST_F(MultitaskerTest, RateLimitDifferenceIsSignedAcrossTheWrap) {
  DosAnswers dos5;
  dos5.dosMajor = 5;
  StartUnder(dos5);
  const auto releasesAt = [this](std::uint32_t tick) {
    Runtime().TickCount = tick;
    log_.Clear();
    ReleaseTimeSlice();
    return log_.Issued().size();
  };
  EXPECT_EQ(releasesAt(0xFFFFFFFEu), 0u);  // -2 as a signed difference from 0
  EXPECT_EQ(releasesAt(0x7FFFFFF0u), 1u);
  // The difference from 7FFFFFF0h is 80000000h, the most negative signed value, so nothing is
  // released.
  EXPECT_EQ(releasesAt(0xFFFFFFF0u), 0u);  // more than 2^31 ahead reads as behind
  // The refused call must not have moved the last release: from 7FFFFFF0h the difference is
  // +40000000h, but from FFFFFFF0h it would be negative.
  EXPECT_EQ(releasesAt(0xBFFFFFF0u), 1u);
  EXPECT_EQ(releasesAt(0xFFFFFFFDu), 1u);
  EXPECT_EQ(releasesAt(0), 0u);  // three ticks later, across the wrap
  // 1 - FFFFFFFDh wraps to 4, just enough.
  EXPECT_EQ(releasesAt(1), 1u);
}

TEST_F(MultitaskerTest, TickHookCountsBelowZeroAndChainsToThePreviousHandler) {
  StartUnder(DosAnswers{});
  EXPECT_EQ(platform::TimerVector(), &TickHook);
  Runtime().TicksLeft = 1;
  Runtime().IdleTicks = 7;
  const std::uint32_t biosBefore = platform::BiosTickCount();
  for (int i = 0; i < 3; ++i) platform::FireTick();
  EXPECT_EQ(Runtime().TicksLeft.load(), -2);
  EXPECT_EQ(Runtime().IdleTicks.load(), 10u);
  EXPECT_EQ(Runtime().TickCount.load(), 3u);
  // The BIOS count moves only if the hook passes each tick on to the handler it replaced.
  EXPECT_EQ(platform::BiosTickCount() - biosBefore, 3u);
}

TEST_F(MultitaskerTest, ExitStepPutsTheTimerVectorBackAndStartingAgainDoesNotChainToItself) {
  const platform::InterruptHandler before = platform::TimerVector();
  StartUnder(DosAnswers{});
  StartUnder(DosAnswers{});  // a second start-up (no exit steps between)
  platform::FireTick();
  // Had the second start-up saved the hook as its own previous handler, this tick would call it
  // again without end.
  EXPECT_EQ(Runtime().TickCount.load(), 1u);
  RunExitSteps();
  EXPECT_EQ(platform::TimerVector(), before);
  platform::FireTick();
  EXPECT_EQ(Runtime().TickCount.load(), 1u);
}

TEST_F(MultitaskerTest, RecordsStartDateTimeProgramPathAndBusyFlag) {
  DosAnswers answers;
  answers.inDos = 1;
  StartUnder(answers);
  EXPECT_EQ(Runtime().StartDate, (std::array<std::uint16_t, 4>{1994, 11, 27, 0}));
  EXPECT_EQ(Runtime().StartTime, (std::array<std::uint16_t, 4>{23, 59, 58, 99}));
  EXPECT_EQ(DosBusyFlag(), 1);

  char exe[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(length, 0);
  const std::string dosPath = platform::DosPathOfHost(std::string(exe, static_cast<std::size_t>(length)));
  EXPECT_EQ(Runtime().ProgramPath.view(), dosPath.substr(0, 79));
  const std::string_view dir = Runtime().ProgramDir.view();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(dir.back() == '\\' || dir.back() == '/');
  EXPECT_EQ(Runtime().ProgramPath.view().substr(0, dir.size()), dir);
  // No separator may follow the folder part, so it reaches up to and including the last one in the
  // path.
  EXPECT_EQ(Runtime().ProgramPath.view().find_first_of("\\/", dir.size()), std::string_view::npos);
}

TEST_F(MultitaskerTest, TerminateSignalEndsTheDoorFromTheNextRelease) {
  StartUnder(DosAnswers{});
  bool stepRan = false;
  AddExitStep([&] { stepRan = true; });
  ReleaseTimeSlice();
  platform::InstallSignalHandlers();
  // raise returns once the handler has run; the door ends only at the next release, where
  // ProgramEnd is thrown.
  raise(SIGTERM);
  try {
    ReleaseTimeSlice();
    FAIL() << "the release went on after SIGTERM";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 0);
  }
  // The exit steps have already run by the time ProgramEnd is caught, the timer vector's among
  // them.
  EXPECT_TRUE(stepRan);
  EXPECT_EQ(platform::TimerVector(), previousVector_);
  ReleaseTimeSlice();  // an exit step that waits is not ended a second time
}

TEST_F(MultitaskerTest, HangupSignalIsCarrierLoss) {
  StartUnder(DosAnswers{});
  Runtime().LocalMode = false;
  platform::InstallSignalHandlers();
  raise(SIGHUP);
  // Stays empty if nothing is thrown, which keeps "did not end" apart from exit code 0.
  std::optional<int> code;
  try {
    ReleaseTimeSlice();
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Runtime().HungUp);

  // The line may take the hang-up over.
  platform::ResetSignalFlags();
  ResetExitSteps();
  StartUnder(DosAnswers{});
  int actions = 0;
  SetHangupAction([&] { ++actions; });
  // The handler installed above must still be in place, as SIGHUP's default action would kill the
  // test process.
  raise(SIGHUP);
  // With an action set, the release returns normally instead of throwing, so no catch is needed.
  ReleaseTimeSlice();
  EXPECT_EQ(actions, 1);
}

}  // namespace
}  // namespace reelhouse::door
