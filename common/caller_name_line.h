#pragma once
// Which line of a drop file names the caller for the download credit: the
// control file's eighth line names the file, and its name says the format.

#include <string_view>

namespace reelhouse {

// 6 for a DOOR32.SYS (the real name), 4 for a BBSDEV.DRP (the alias), else
// 10 (DOOR.SYS). The name is matched without regard to case, after the last
// `\`, `/` or `:`.
[[nodiscard]] int CallerNameLine(std::string_view dropFilePath);

}  // namespace reelhouse
