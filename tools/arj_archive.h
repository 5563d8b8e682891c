#pragma once
// The members stored in an .ARJ archive, read from its headers. arj prints
// names as they are stored, so a name holding CR, LF or ESC breaks its own
// listing's lines; the names read here let the listing be mended. The
// headers also say how large each member is unpacked, before arj is asked
// to unpack anything.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reelhouse::tools {

struct ArjStoredName {
  std::string path;                // as stored, folders separated by "/"
  std::string name;                // the part after the folders, as "l" lists it
  std::uint32_t originalSize = 0;  // unpacked, as the header says
};

// The archive's members in archive order; nullopt when the file is not an
// archive these headers describe. Only the headers are read.
[[nodiscard]] std::optional<std::vector<ArjStoredName>> ReadArjNames(const std::string& hostPath);

}  // namespace reelhouse::tools
