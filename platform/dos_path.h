#pragma once
// DOS paths on Linux. A drive map (REELHOUSE_DRIVES, e.g. "C=/srv/bbs,D=/mnt/tapes";
// default "C=/") gives each drive letter a host folder. "\" and "/" both separate
// names; every name is matched case-insensitively against what exists, and a
// name that does not exist yet keeps the spelling it was given. A host path
// beginning with "/" is taken as it is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelhouse::platform {

struct ResolvedPath {
  std::uint16_t error = 0;  // 0, or kInvalidDrive / kPathNotFound when a folder on the way is missing
  std::string hostPath;
};

// Reads REELHOUSE_DRIVES again (tests change it).
void ReloadDriveMap();
// Host folder of a drive letter (either case), or nothing when it is not mapped.
[[nodiscard]] std::optional<std::string> DriveRoot(char drive);

// A DOS path (absolute, drive-relative or relative to the current directory)
// as a host path, each existing component matched case-insensitively.
[[nodiscard]] ResolvedPath ResolveDosPath(std::string_view dosPath);

// Full-path expansion: "X.TXT" -> "C:\BBS\X.TXT" with the current drive and
// directory; "." and ".." are folded. Host paths are returned as they are.
[[nodiscard]] std::string DosFullPath(std::string_view dosPath);

// The DOS spelling of a host path under a mapped drive ("/srv/bbs/X" -> "C:\X"),
// or the host path itself when no drive holds it.
[[nodiscard]] std::string DosPathOfHost(std::string_view hostPath);

// Whether a host path names a folder (or a link to one).
[[nodiscard]] bool IsFolder(const std::string& hostPath);

// DOS wildcard match of one name against a pattern with * and ?, ignoring case,
// with the DOS rule that "*.*" matches a name without an extension too.
[[nodiscard]] bool DosWildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace reelhouse::platform
