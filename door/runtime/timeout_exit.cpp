#include "door/runtime/timeout_exit.h"

#include "common/program_end.h"
#include "door/runtime/current_line.h"
#include "door/runtime/runtime_state.h"
#include "door/runtime/terminal.h"
#include "platform/terminal/console.h"

namespace reelhouse::door {

void TimeoutExit(bool bell) {
  if (bell) DoorWrite("\x07", true);
  platform::LocalConsole().screen().ClrScr();
  LocalWrite("Program timeout.  ");
  // A line once seen gone stays gone, though a device that has just been
  // handed back (after a child) may not have said so yet.
  const bool carrier = CarrierDetect() && !Runtime().HungUp;
  LocalWrite(carrier ? "No input for 2 minutes.\r\n" : "Carrier Dropped.\r\n");
  LocalWrite("Returning control to BBS.\r\n");
  EndProgram(0);
}

}  // namespace reelhouse::door
