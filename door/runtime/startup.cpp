/*
 * Runs the runtime's start-up steps in a fixed order, MultitaskerStartup first, so the start time,
 * program path and tick hook are there for the steps after it.
 */
#include "door/runtime/startup.h"

#include <string>
#include <vector>

#include "common/program_end.h"
#include "door/runtime/caller_charset.h"
#include "door/runtime/command_line.h"
#include "door/runtime/door_random.h"
#include "door/runtime/drop_files.h"
#include "door/runtime/file_name_slots.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/terminal.h"

namespace reelhouse::door {

void StartDoorRuntime(int argc, char** argv) {
  MultitaskerStartup(argc > 0 ? argv[0] : "reelhous");
  TerminalStartup();
  SeedDoorRandom();
  LocateLog();
  AddExitStep(PcBoardExitStep);
  // With argc 0 the range is empty.
  ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  OpenCallerCharset();
}

}  // namespace reelhouse::door
