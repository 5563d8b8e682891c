#include "door/runtime/child_program.h"

#include "common/program_end.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/timeout_exit.h"
#include "platform/dos/current_dir.h"
#include "platform/host/child_process.h"
#include "platform/pc/command_interpreter.h"
#include "platform/pc/dos_services.h"
#include "platform/pc/timer.h"
#include "platform/terminal/console.h"

namespace reelhouse::door {

namespace {

bool AskedToEnd() { return platform::TerminateSignalled() || platform::HangupSignalled(); }

// The child was ended by the watch: the door ends now, as it would have at a
// prompt, with nothing after the child (no credit for a send cut short).
[[noreturn]] void EndAfterStoppedChild(bool hungUp) {
  RuntimeState& door = Runtime();
  if (!AskedToEnd() && hungUp) {
    door.HungUp = true;
    TimeoutExit(false);
  }
  ReleaseTimeSlice();  // acts on the signal
  EndProgram(0);
}

}  // namespace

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
  // Watched while it runs: a caller who hangs up or a board that asks the
  // door to end does not wait for the child to finish on its own.
  platform::ChildWatch watch;
  if (line.hangupDescriptors) watch.hangupFds = line.hangupDescriptors();
  watch.stop = &AskedToEnd;
  platform::SetChildWatch(&watch);
  const platform::ChildResult result =
      platform::CurrentInterpreter().Run(platform::CommandTailOf(tail), environment);
  platform::SetChildWatch(nullptr);
  platform::AdoptChildDirectory();

  if (line.retake) line.retake();
  (void)platform::SetTimerVector(tickHook);
  console.ResumeTerminal();
  // Once the door is ending (an exit step's child) it ends the way it began.
  if (result.stopped && !Runtime().SignalActedOn) EndAfterStoppedChild(result.hungUp);
  // A child that could not start ends as a failed one.
  return result.started ? result.exitCode : -1;
}

}  // namespace reelhouse::door
