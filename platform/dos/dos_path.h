#pragma once
// DOS paths on Linux, folded against the current drive and directory and
// matched on the host through the drive map (drive_map.h). "\" and "/" both
// separate names; every name is matched case-insensitively against what
// exists, and a name that does not exist yet keeps the spelling it was given.
// A host path beginning with "/" is taken as it is.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/drive_map.h"

namespace reelhouse::platform {

struct ResolvedPath {
  std::uint16_t error = 0;  // 0, or kInvalidDrive / kPathNotFound when a folder on the way is missing
  std::string hostPath;
};

// Reads REELHOUSE_DRIVES again (tests change it); the directory state starts
// again from the working directory.
void ReloadDriveMap();

// A DOS path (absolute, drive-relative or relative to the current directory)
// as a host path, each existing component matched case-insensitively.
[[nodiscard]] ResolvedPath ResolveDosPath(std::string_view dosPath);

// Full-path expansion: "X.TXT" -> "C:\BBS\X.TXT" with the current drive and
// directory; "." and ".." are folded. Host paths are returned as they are.
[[nodiscard]] std::string DosFullPath(std::string_view dosPath);

// The DOS spelling of a host path under a mapped drive ("/srv/bbs/X" -> "C:\X"),
// or the host path itself when no drive holds it.
[[nodiscard]] std::string DosPathOfHost(std::string_view hostPath);

// DOS wildcard match of one name against a pattern with * and ?, ignoring case,
// with the DOS rule that "*.*" matches a name without an extension too.
[[nodiscard]] bool DosWildcardMatch(std::string_view pattern, std::string_view name);

namespace internal {

// A DOS path folded against the current drive and directories, without
// touching the disk. error is kInvalidDrive for an unmapped drive (drive and
// parts are still filled in).
struct DosLocation {
  std::uint16_t error = 0;
  char drive = 'C';
  std::vector<std::string> parts;
};
[[nodiscard]] DosLocation LocateDosPath(std::string_view dosPath);

}  // namespace internal

}  // namespace reelhouse::platform
