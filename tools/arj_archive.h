#pragma once
// The member names stored in an .ARJ archive, read from its headers. arj
// prints names as they are stored, so a name holding CR, LF or ESC breaks
// its own listing's lines; the names read here let the listing be mended.

#include <optional>
#include <string>
#include <vector>

namespace reelhouse::tools {

struct ArjStoredName {
  std::string path;  // as stored, folders separated by "/"
  std::string name;  // the part after the folders, as "l" lists it
};

// The names of the archive's members in archive order; nullopt when the file
// is not an archive these headers describe.
[[nodiscard]] std::optional<std::vector<ArjStoredName>> ReadArjNames(const std::string& hostPath);

}  // namespace reelhouse::tools
