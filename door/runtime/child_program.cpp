#include "door/runtime/child_program.h"

#include "door/runtime/door_runtime.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/current_dir.h"
#include "platform/timer.h"

namespace reelhouse::door {

namespace {
ChildLineHandOver& LineHandOver() {
  static ChildLineHandOver handOver;
  return handOver;
}
std::function<void(std::string_view)>& TestRunner() {
  static std::function<void(std::string_view)> runner;
  return runner;
}
}  // namespace

void SetChildLineHandOver(ChildLineHandOver handOver) { LineHandOver() = std::move(handOver); }
void SetChildRunnerForTest(std::function<void(std::string_view tail)> runner) {
  TestRunner() = std::move(runner);
}

void DoorRunChild(std::string_view tail) {
  if (TestRunner()) {
    TestRunner()(platform::CommandTailOf(tail));
    platform::AdoptChildDirectory();
    return;
  }
  const ChildLineHandOver& line = LineHandOver();
  platform::Console& console = platform::LocalConsole();
  // The sysop sees the screen as it stands, then the terminal is the child's.
  console.Present();
  console.SuspendTerminal();
  // Vectors handed back: the BIOS's own tick handler runs meanwhile, so the
  // door's counters stand still until the child has ended.
  const platform::InterruptHandler tickHook = platform::SetTimerVector(platform::BiosTimerHandler);
  if (line.release) line.release();

  std::vector<std::string> environment = platform::ChildEnvironment();
  if (line.environment) {
    for (std::string& entry : line.environment()) environment.push_back(std::move(entry));
  }
  // No outcome is examined: a child that could not start changes nothing.
  (void)platform::RunComspec(tail, environment);
  platform::AdoptChildDirectory();

  if (line.retake) line.retake();
  (void)platform::SetTimerVector(tickHook);
  console.ResumeTerminal();
}

}  // namespace reelhouse::door
