#pragma once
// The tools answer --help and --version as the programs do.

#include <string_view>

#include "common/program_usage.h"

namespace reelhouse::tools {

using reelhouse::AnswerHelpOrVersion;

// A tool's main: --help and --version answered with its usage, anything
// else run by its own main.
inline int RunTool(int argc, char** argv, std::string_view program, std::string_view usage,
                   int (*toolMain)(int, char**)) {
  if (const auto answered = AnswerHelpOrVersion(argc, argv, program, usage)) return *answered;
  return toolMain(argc, argv);
}

}  // namespace reelhouse::tools
