// The transfer: the protocol driver sends the restored file over the port
// named in the control file, always told 14400 as the speed.
#include <string>

#include "common/program_end.h"
#include "door/dialogue/dialogue_data.h"
#include "door/dialogue/found_file_steps.h"
#include "platform/current_dir.h"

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

}  // namespace

void SendFile(Protocol protocol) {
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
  RunCommand(tail);
  CheckIo(platform::MakeDirectoryCurrent(control.HomeDir.view()), "SendFileHomeDir");
}

}  // namespace reelhouse::door
