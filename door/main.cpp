// reelhous: the door a board starts for one caller.
#include "common/program_end.h"
#include "door/runtime/startup.h"

int main(int argc, char** argv) {
  return reelhouse::RunProgram([&] {
    reelhouse::door::StartDoorRuntime(argc, argv);
    return 0;
  });
}
