// A fresh record: the runtime's own bookkeeping goes back to its start with
// the rest, in the same instance, so nothing of one run leaks into the next.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "common/program_end.h"
#include "door/runtime/child_program.h"
#include "door/runtime/current_line.h"
#include "door/runtime/door_random.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/file_name_slots.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/runtime_state.h"
#include "fake_caller_line.h"
#include "platform/pc/dos_services.h"
#include "support/fresh_platform.h"

namespace reelhouse::door::testing {
namespace {

TEST(DoorState, ResetPutsTheRuntimesBookkeepingBackInTheSameInstance) {
  // The DOS answers and the hooked timer vector go with it.
  testing_support::FreshPlatform platform;
  ResetDoorState();
  RuntimeState& held = Runtime();
  platform::SetDosAnswers({.dosMajor = 5, .idleBlocks = false});
  MultitaskerStartup("reelhous");
  ASSERT_EQ(MultitaskerType(), kMultitaskerDos5);
  ASSERT_TRUE(held.TimerHooked);
  TimerExitStep();
  SetHangupAction([] {});
  SetChildLineHandOver({[] {}, {}, {}, {}});
  SetFileNameSlot(4, "ELSEWHERE.LOG");
  held.CallerName = "ALICE";
  held.TicksLeft = 5;
  const std::uint32_t firstDraw = DoorRandom(1000000);

  ResetDoorState();
  ResetExitSteps();

  EXPECT_EQ(&held, &Runtime());
  EXPECT_EQ(MultitaskerType(), kMultitaskerDos);
  EXPECT_FALSE(MultitaskerActive());
  EXPECT_EQ(held.ReleaseSlot, nullptr);
  EXPECT_FALSE(held.TimerHooked);
  EXPECT_FALSE(held.HangupAction);
  EXPECT_FALSE(held.ChildLine.release);
  EXPECT_EQ(LogFileName(), "DRL.LOG");
  EXPECT_TRUE(held.CallerName.empty());
  EXPECT_EQ(held.TicksLeft.load(), 1440 * kTicksPerMinute);
  // The generator starts again where a fresh one starts.
  EXPECT_EQ(DoorRandom(1000000), firstDraw);
}

// A line that notes, as it ends, whether the record still had its caller.
class EndWatchedLine final : public ForwardingLine {
 public:
  EndWatchedLine(std::unique_ptr<CallerLine> inner, std::optional<bool>& localModeAtEnd)
      : ForwardingLine(std::move(inner)), localModeAtEnd_(localModeAtEnd) {}
  ~EndWatchedLine() override { localModeAtEnd_ = Runtime().LocalMode; }

 private:
  std::optional<bool>& localModeAtEnd_;
};

TEST(DoorState, ResetEndsTheLineWhileTheRestOfTheRecordStands) {
  ResetDoorState();
  std::string sent;
  std::deque<std::uint8_t> incoming;
  const bool carrier = true;
  std::optional<bool> localModeAtEnd;
  Runtime().LocalMode = false;
  UseLine(std::make_unique<EndWatchedLine>(std::make_unique<FakeCallerLine>(sent, incoming, carrier),
                                           localModeAtEnd));

  ResetDoorState();

  EXPECT_EQ(CurrentLine(), nullptr);
  ASSERT_TRUE(localModeAtEnd.has_value());
  EXPECT_FALSE(*localModeAtEnd);
  EXPECT_TRUE(Runtime().LocalMode);
}

}  // namespace
}  // namespace reelhouse::door::testing
