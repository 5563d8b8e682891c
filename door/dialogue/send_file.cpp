// The transfer: the protocol driver sends the restored file over the port
// named in the control file, always told 14400 as the speed, and bounded by
// the caller's time left. Its exit code says whether the caller got the file.
#include <cstdlib>
#include <string>

#include "common/program_end.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/found_file_steps.h"
#include "door/runtime/door_runtime.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"

namespace reelhouse::door {

namespace {

std::string_view DriverText(Protocol protocol) {
  switch (protocol) {
    case Protocol::Zmodem:
      return " speed 14400 sz ";
    case Protocol::YmodemG:
      return " speed 14400 sb -g ";
    case Protocol::Ymodem:
      return " speed 14400 sb -k ";
    case Protocol::Xmodem:
      return " speed 14400 sx ";
  }
  return {};
}

// The caller's time left in whole seconds (18.2 ticks each); none once used up.
std::string SecondsLeft() {
  const std::int64_t ticks = Door().TicksLeft.load();
  return std::to_string(ticks > 0 ? ticks * 10 / 182 : 0);
}

}  // namespace

bool SendFile(Protocol protocol) {
  const DialogueData& dialogue = Dialogue();
  const ControlFile& control = dialogue.ControlFile;
  RunCommand(" /C CD\\");
  std::string tail(" /C ");
  tail += control.DszDir.view();
  tail += "dsz port ";
  tail += control.DszPort.view();
  tail += DriverText(protocol);
  tail += control.DownloadDir.view();
  tail += dialogue.RequestedName.view();
  tail += ' ';
  tail += kOutputRedirect;
  // The driver takes its time limit from the environment, as tape takes its
  // file name.
  setenv("REELHOUSE_TRANSFER_LIMIT", SecondsLeft().c_str(), 1);
  const int code = RunCommand(tail);
  CheckIo(platform::MakeDirectoryCurrent(control.HomeDir.view()), "SendFileHomeDir");
  return code == 0;
}

}  // namespace reelhouse::door
