#pragma once
// Shared between the path, directory and file units: DOS paths split into a
// drive and folded components, their match on the host, and the directory state.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::platform::internal {

// A DOS path folded against the current drive and directories, without
// touching the disk. error is kInvalidDrive for an unmapped drive (drive and
// parts are still filled in).
struct DosLocation {
  std::uint16_t error = 0;
  char drive = 'C';
  std::vector<std::string> parts;
};
[[nodiscard]] DosLocation LocateDosPath(std::string_view dosPath);

// The components matched case-insensitively on the host under the drive's
// root. A missing last component keeps its spelling when lastMayBeMissing;
// any other missing or non-folder component gives kPathNotFound.
struct HostMatch {
  std::uint16_t error = 0;
  std::string hostPath;
  std::vector<std::string> parts;  // as spelled on the host
};
[[nodiscard]] HostMatch MatchOnHost(char drive, const std::vector<std::string>& parts, bool lastMayBeMissing);

[[nodiscard]] std::string JoinHost(const std::string& root, const std::vector<std::string>& parts);
[[nodiscard]] bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The directory state (current_dir.cpp).
[[nodiscard]] std::vector<std::string> DriveDirParts(char drive);
void ResetDirectoryState();

}  // namespace reelhouse::platform::internal
