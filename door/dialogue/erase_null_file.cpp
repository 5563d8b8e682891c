/*
 * Has the command interpreter delete the redirect file, ignoring the exit code.
 */
#include <string>

#include "door/dialogue/found_file_steps.h"

namespace reelhouse::door {

void EraseNullFile() {
  std::string tail(" /C ERASE NULL ");
  tail += kOutputRedirect;
  RunCommand(tail);
}

}  // namespace reelhouse::door
