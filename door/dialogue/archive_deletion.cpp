// The deletion loop: the caller names members (wildcards allowed) until an
// empty line. The name goes onto an archiver's command line, so only a DOS
// file-name pattern is let through.
#include <string>

#include "common/member_name.h"
#include "common/pstring.h"
#include "door/dialogue/found_file_steps.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

namespace {

void DeleteMembers(std::string_view command) {
  for (;;) {
    DoorWrite("Enter Filename to delete out of archive or hit ENTER to continue", true);
    DoorWrite("without deleting any more files. NOTE Wildcards are allowed.", true);
    DoorWrite("Hit \"ENTER\" to stop deleting.", true);
    DoorWrite("", true);
    DoorWrite("FILENAME --->", false);
    PString<255> memberName;
    DoorReadLine(memberName);
    UpCaseInPlace(memberName);
    if (memberName.empty()) return;
    if (!IsSafeMemberName(memberName.view())) {
      DoorWrite("Invalid file name.", true);
      continue;
    }
    std::string tail(command);
    tail += ArchivePath();
    tail += ' ';
    tail += memberName.view();
    tail += ' ';
    tail += kOutputRedirect;
    RunCommand(tail);
  }
}

}  // namespace

void DeleteZipMembers() { DeleteMembers(" /C PKZIP -D "); }
void DeleteArjMembers() { DeleteMembers(" /C ARJ D "); }

}  // namespace reelhouse::door
