#pragma once
// The drive map and the host under it. REELHOUSE_DRIVES (e.g.
// "C=/srv/bbs,D=/mnt/tapes"; default "C=/") gives each drive letter a host
// folder, and DOS names are matched case-insensitively against what exists
// there. Nothing here knows the current drive or directory: the directory
// state (current_dir.h) and the paths folded against it (dos_path.h) stand
// on this.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::platform {

// Host folder of a drive letter (either case), or nothing when it is not mapped.
[[nodiscard]] std::optional<std::string> DriveRoot(char drive);

// Whether a host path names a folder (or a link to one).
[[nodiscard]] bool IsFolder(const std::string& hostPath);

// For the DOS units above.
namespace internal {

// Reads REELHOUSE_DRIVES again; the directory state is left as it is.
void ReadDriveMap();

// The components of a DOS path (after its drive) folded onto parts: "." is
// dropped, ".." takes one away (never above the root), either slash separates.
void FoldDosParts(std::string_view rest, std::vector<std::string>& parts);

// The components matched case-insensitively on the host under the drive's
// root. A missing last component keeps its spelling when lastMayBeMissing;
// any other missing or non-folder component gives kPathNotFound.
struct HostMatch {
  std::uint16_t error = 0;
  std::string hostPath;
  std::vector<std::string> parts;  // as spelled on the host
};
[[nodiscard]] HostMatch MatchOnHost(char drive, const std::vector<std::string>& parts, bool lastMayBeMissing);
// The same under the host's own root, a missing last component allowed.
[[nodiscard]] HostMatch MatchHostPath(const std::vector<std::string>& parts);

// The DOS spelling of a host path under a mapped drive, or the host path
// itself; on a tie between drives, currentDrive wins.
[[nodiscard]] std::string DosPathOfHostOn(std::string_view hostPath, char currentDrive);

[[nodiscard]] std::string JoinHost(const std::string& root, const std::vector<std::string>& parts);
[[nodiscard]] bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace internal

}  // namespace reelhouse::platform
