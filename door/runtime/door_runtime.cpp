// The Door... operations on files by their DOS path. The others are defined
// with the unit that does their work: the terminal requests and the
// display-mode menu in terminal.cpp, the clear in status_line.cpp, the input
// in input.cpp, the node folders and the sysop's report in abort_door.cpp (the
// log's one writer), a child's run in child_program.cpp; the record itself
// (Door) in runtime_state.cpp.
#include "door/runtime/door_runtime.h"

#include <filesystem>
#include <system_error>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"

namespace reelhouse::door {

// Files by their DOS path, for the dialogue: it names files the DOS way and
// leaves the drive map and the host's names to the runtime.

std::string DoorFullPath(std::string_view dosPath) { return platform::DosFullPath(dosPath); }

bool DoorFileExists(std::string_view dosPath) {
  if (dosPath.empty()) return false;
  const platform::ResolvedPath resolved = platform::ResolveDosPath(dosPath);
  std::error_code error;
  return resolved.error == 0 && std::filesystem::exists(resolved.hostPath, error);
}

std::uint16_t DoorEraseFile(std::string_view dosPath) { return platform::DosErase(dosPath); }

}  // namespace reelhouse::door
