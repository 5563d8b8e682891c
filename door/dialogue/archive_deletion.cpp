// The deletion loop: the caller names members (wildcards allowed) until an
// empty line. The name goes onto an archiver's command line, so only a DOS
// file-name pattern is let through, and only one short enough that the whole
// tail, redirection and all, reaches the interpreter uncut.
#include <string>

#include "common/member_name.h"
#include "common/pstring.h"
#include "door/dialogue/found_file_steps.h"
#include "door/runtime/door_runtime.h"

namespace reelhouse::door {

namespace {

bool DeleteMembers(std::string_view command) {
  bool deleted = false;
  for (;;) {
    DoorWrite("Enter Filename to delete out of archive or hit ENTER to continue", true);
    DoorWrite("without deleting any more files. NOTE Wildcards are allowed.", true);
    DoorWrite("Hit \"ENTER\" to stop deleting.", true);
    DoorWrite("", true);
    DoorWrite("FILENAME --->", false);
    PString<255> memberName;
    DoorReadLine(memberName);
    UpCaseInPlace(memberName);
    if (memberName.empty()) return deleted;
    std::string tail(command);
    tail += ArchivePath();
    tail += ' ';
    tail += memberName.view();
    tail += ' ';
    tail += kOutputRedirect;
    // A cut tail would lose its redirection, or leave a file named after
    // what is left of it.
    if (!IsSafeMemberName(memberName.view()) || tail.size() > kDoorCommandTailLength) {
      DoorWrite("Invalid file name.", true);
      continue;
    }
    (void)RunCommand(tail);
    deleted = true;
  }
}

}  // namespace

bool DeleteZipMembers() { return DeleteMembers(" /C PKZIP -D "); }
bool DeleteArjMembers() { return DeleteMembers(" /C ARJ D "); }

}  // namespace reelhouse::door
