#pragma once
// Runs one of the built programs in a folder of a test board, the way the
// door would, and collects what it wrote.

#include <filesystem>
#include <string>
#include <vector>

namespace reelhouse::tools::testing {

struct ToolResult {
  int code = -1;
  std::string out;
  std::string err;
};

struct ToolRun {
  std::string program;  // a name in the build's bin folder, or a host path
  std::vector<std::string> arguments;
  std::filesystem::path folder;  // where it runs
  std::vector<std::string> env;  // "NAME=VALUE" added to the test's environment
  std::string input;             // its standard input
};

ToolResult RunTool(const ToolRun& run);

[[nodiscard]] std::string BinPath(const std::string& name);

}  // namespace reelhouse::tools::testing
