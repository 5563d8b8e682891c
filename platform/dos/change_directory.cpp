#include "platform/dos/change_directory.h"

#include <string>

#include "platform/dos/current_dir.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/drive_map.h"

namespace reelhouse::platform {

std::uint16_t ChangeDirectory(std::string_view path) {
  // The directory state is taken up first, even for a path refused.
  (void)CurrentDrive();
  if (path.empty()) return kPathNotFound;
  std::string dosPath(path);
  if (path[0] == '/') {
    // A host folder is taken through the drive that holds it.
    dosPath = DosPathOfHost(path);
    if (dosPath.empty() || dosPath[0] == '/') return kPathNotFound;
  }
  const internal::DosLocation loc = internal::LocateDosPath(dosPath);
  if (loc.error != 0) return loc.error;
  const internal::HostMatch match = internal::MatchOnHost(loc.drive, loc.parts, false);
  if (match.error != 0) return match.error;
  if (!IsFolder(match.hostPath)) return kPathNotFound;
  return internal::EnterDirectory(loc.drive, match.hostPath, match.parts);
}

std::uint16_t MakeDirectoryCurrent(std::string_view text) {
  if (text.empty()) return kDosOk;
  if (text.size() >= 2 && text[1] == ':') {
    const std::uint16_t error = SetCurrentDrive(text[0]);
    if (error != kDosOk) return error;
    if (text.size() == 2) return kDosOk;
  }
  return ChangeDirectory(text);
}

}  // namespace reelhouse::platform
