#include "door/runtime/child_program.h"

#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/current_dir.h"
#include "platform/timer.h"

namespace reelhouse::door {

void SetChildLineHandOver(ChildLineHandOver handOver) { Runtime().ChildLine = std::move(handOver); }

int DoorRunChild(std::string_view tail) {
  // A copy: the line may replace its hand-over while the child runs.
  const ChildLineHandOver line = Runtime().ChildLine;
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
  const platform::ChildResult result =
      platform::CurrentInterpreter().Run(platform::CommandTailOf(tail), environment);
  platform::AdoptChildDirectory();

  if (line.retake) line.retake();
  (void)platform::SetTimerVector(tickHook);
  console.ResumeTerminal();
  // A child that could not start ends as a failed one.
  return result.started ? result.exitCode : -1;
}

}  // namespace reelhouse::door
