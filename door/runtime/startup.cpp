#include "door/runtime/startup.h"

#include <pthread.h>

#include <csignal>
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

namespace {

// Whoever started the door may have blocked or ignored signals (a board
// that blocks everything before exec does): the door sets those it relies
// on itself. Its children get every default back from the launcher.
void TakeSignals() {
  // The children's exit codes decide (a transfer taken or not): no reaping
  // behind our back.
  std::signal(SIGCHLD, SIG_DFL);
  // A line or pipe that has gone is a write error, never the program's end.
  std::signal(SIGPIPE, SIG_IGN);
  // The multitasker's start-up installs the handlers of the hang-up and end
  // signals, the crash steps theirs: none may be blocked. The crash signals blocked would end the program
  // with none of its steps.
  sigset_t relied;
  sigemptyset(&relied);
  for (const int signal : {SIGHUP, SIGTERM, SIGINT, SIGCHLD, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    sigaddset(&relied, signal);
  pthread_sigmask(SIG_UNBLOCK, &relied, nullptr);
}

}  // namespace

void StartDoorRuntime(int argc, char** argv) {
  TakeSignals();
  MultitaskerStartup(argc > 0 ? argv[0] : "reelhous");
  TerminalStartup();
  SeedDoorRandom();
  LocateLog();
  AddExitStep(PcBoardExitStep);
  ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  OpenCallerCharset();
}

}  // namespace reelhouse::door
