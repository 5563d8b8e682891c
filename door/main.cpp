// reelhous: the door a board starts for one caller.
#include "common/program_end.h"
#include "door/dialogue/main_flow.h"
#include "door/runtime/startup.h"
#include "platform/timer.h"

int main(int argc, char** argv) {
  // The machine's timer runs before anything hooks it.
  reelhouse::platform::StartTimer();
  const int code = reelhouse::RunProgram([&] {
    reelhouse::door::StartDoorRuntime(argc, argv);
    return reelhouse::door::RunDialogue();
  });
  reelhouse::platform::StopTimer();
  return code;
}
