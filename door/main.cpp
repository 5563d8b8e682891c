// reelhous: the door a board starts for one caller.

#include "common/program_end.h"
#include "common/program_usage.h"
#include "common/settings.h"
#include "door/dialogue/main_flow.h"
#include "door/runtime/startup.h"
#include "platform/pc/timer.h"

namespace {

// Adjacent literals join into one string; AnswerHelpOrVersion gets it whole.
constexpr const char* kUsage =
    "Usage: reelhous [option...]\n"
    "The Reelhouse door, started by a board for one caller in the node's home\n"
    "folder (the one holding reelhous.ctl). Options are DOS style, e.g. /C:1:\n"
    "  /S:folder         DOOR.SYS in that folder; /D /1 /7 /P /O /R /2 /4 /5 /6\n"
    "                    /F /G /H /M /W the other drop files (see reelhous(1))\n"
    "  /T:folder         DOOR32.SYS in that folder; /9 no drop file\n"
    "  /C:n  /I:irq:base the caller on COM n, or on the UART at that address\n"
    "  /L                local operation\n"
    "  /N:name /Z:min    the caller's name, a cap on the caller's time\n"
    "  /K /Q             carrier not watched; no bell on the local screen\n"
    "  F+ F- F@ A+       FOSSIL required, never used, deinitialised; AVATAR\n"
    "reelhous --help shows this, reelhous --version the version.\n";

}  // namespace

// The exit code comes either from AnswerHelpOrVersion, when it has answered, or from RunProgram
// around the door itself.
int main(int argc, char** argv) {
  // Before anything else, so that the answer starts, opens and logs nothing.
  if (const auto answered =
          reelhouse::AnswerHelpOrVersion(argc, argv, "reelhous", kUsage, reelhouse::kPageDoor))
    return *answered;
  // The machine's timer runs before anything hooks it.
  reelhouse::platform::StartTimer();
  // Start-up and dialogue both run inside RunProgram, in this order, because the dialogue works on
  // the runtime that StartDoorRuntime sets up from the arguments. The lambda captures by
  // reference, which holds because argc and argv outlive the call.
  const int code = reelhouse::RunProgram([&] {
    reelhouse::door::StartDoorRuntime(argc, argv);
    return reelhouse::door::RunDialogue();
  });
  // Stopped only once RunProgram has returned, so the timer covers the whole dialogue; the code is
  // kept across the stop.
  reelhouse::platform::StopTimer();
  return code;
}
