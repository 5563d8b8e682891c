#pragma once
// Changing the current directory on a DOS path, which is folded against the
// current drive and directory first (dos_path.h) and then put in force in the
// directory state (current_dir.h).

#include <cstdint>
#include <string_view>

namespace reelhouse::platform {

// DOS change of directory on a path (CD / ChDir); a path with "X:" changes that
// drive's directory. 3 when the folder does not exist, 15 for an unmapped drive.
[[nodiscard]] std::uint16_t ChangeDirectory(std::string_view path);

// The rule the programs use to make a directory line current: an empty text
// changes nothing; when the second character is a colon the named drive first
// becomes current ("D:" alone changes the drive only); otherwise, or after the
// drive change, the whole text is made the current directory.
[[nodiscard]] std::uint16_t MakeDirectoryCurrent(std::string_view text);

}  // namespace reelhouse::platform
