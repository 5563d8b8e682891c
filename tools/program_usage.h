#pragma once
// --help and --version, as a Linux program answers them: the tools take DOS
// command lines otherwise, where neither word means anything.

#include <optional>
#include <string_view>

namespace reelhouse::tools {

// When the only argument is --help or --version, prints the usage (or the
// program's name and the system's version) on standard output and gives the
// exit code, 0; otherwise nullopt and the program goes on.
[[nodiscard]] std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view program,
                                                     std::string_view usage);

}  // namespace reelhouse::tools
