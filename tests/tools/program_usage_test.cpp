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

// The door, the credit updater and the editor answer the same, touching
// nothing: no log, no catalogue, no credit in the folder they run in. With
// another argument beside it the word is the program's own as it always was.
TEST(ToolUsage, HelpAndVersionOnThePrograms) {
  testing_support::TempDir folder;
  const std::string version = ProjectVersion();
  for (const char* program : {"reelhous", "update", "listedit"}) {
    SCOPED_TRACE(program);
    const auto help = RunTool({program, {"--help"}, folder.path(), {}, ""});
    EXPECT_EQ(help.code, 0) << help.out << help.err;
    EXPECT_EQ(help.out.rfind(std::string("Usage: ") + program, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const auto shown = RunTool({program, {"--version"}, folder.path(), {}, ""});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out, std::string(program) + " (Reelhouse) " + version + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  }
  const auto twoWords = RunTool({"listedit", {"--help", "x"}, folder.path(), {}, ""});
  EXPECT_EQ(twoWords.code, 1);
  EXPECT_EQ(twoWords.err.rfind("Use: listedit", 0), 0u) << twoWords.err;
}

}  // namespace
}  // namespace reelhouse::tools
