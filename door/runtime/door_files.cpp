// Files by their DOS path, for the dialogue: it names files the DOS way and
// leaves the drive map and the host's names to the runtime.
#include <filesystem>
#include <system_error>

#include "door/runtime/door_runtime.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace reelhouse::door {

std::string DoorFullPath(std::string_view dosPath) { return platform::DosFullPath(dosPath); }

bool DoorFileExists(std::string_view dosPath) {
  if (dosPath.empty()) return false;
  const platform::ResolvedPath resolved = platform::ResolveDosPath(dosPath);
  std::error_code error;
  return resolved.error == 0 && std::filesystem::exists(resolved.hostPath, error);
}

std::uint16_t DoorEraseFile(std::string_view dosPath) { return platform::DosErase(dosPath); }

}  // namespace reelhouse::door
