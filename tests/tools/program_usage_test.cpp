// --help and --version on the Linux side of each tool.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/temp_dir.h"
#include "tools/tool_run.h"

namespace reelhouse::tools {
namespace {

using testing::RunTool;

// The version the build gives the programs: the project's own.
std::string ProjectVersion() {
  std::ifstream file(std::string(REELHOUSE_SOURCE_DIR) + "/CMakeLists.txt");
  std::stringstream text;
  text << file.rdbuf();
  std::smatch found;
  const std::string all = text.str();
  if (!std::regex_search(all, found, std::regex(R"(project\(\s*\w+\s+VERSION\s+([0-9.]+))"))) return "?";
  return found[1];
}

TEST(ToolUsage, HelpAndVersionOnEveryTool) {
  testing_support::TempDir folder;
  const std::string version = ProjectVersion();
  ASSERT_NE(version, "?");
  for (const char* tool : {"doscmd", "tape", "pkzip", "pkunzip", "arj", "dsz"}) {
    SCOPED_TRACE(tool);
    const auto help = RunTool({tool, {"--help"}, folder.path(), {}, ""});
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_EQ(help.out.rfind(std::string("Usage: ") + tool + " ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const auto shown = RunTool({tool, {"--version"}, folder.path(), {}, ""});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out, std::string(tool) + " (Reelhouse) " + version + "\n");
  }
  // Only as the one argument: elsewhere the word is the command line's.
  const auto inside = RunTool({"doscmd", {"/C", "ECHO", "--help"}, folder.path(), {}, ""});
  EXPECT_EQ(inside.code, 0);
  EXPECT_EQ(inside.out, "--help\r\n");
}

}  // namespace
}  // namespace reelhouse::tools
