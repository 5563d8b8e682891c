#pragma once
// The tools answer --help and --version as the programs do.

#include "common/program_usage.h"

namespace reelhouse::tools {

using reelhouse::AnswerHelpOrVersion;

}  // namespace reelhouse::tools
