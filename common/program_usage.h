#pragma once
// --help and --version, as a Linux program answers them: the programs take
// DOS command lines otherwise, where neither word means anything.

#include <cstdint>
#include <optional>
#include <string_view>

namespace reelhouse {

// When the only argument is --help or --version, prints the usage (followed
// by the settings of the program's man page, a SettingPage, when one is
// given), or the program's name and the system's version, on standard output
// and gives the exit code, 0; otherwise nullopt and the program goes on.
// Called first in main, so that an answer touches nothing: no file, no
// terminal, no log.
[[nodiscard]] std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view program,
                                                     std::string_view usage, std::uint8_t settingsPage = 0);

}  // namespace reelhouse
