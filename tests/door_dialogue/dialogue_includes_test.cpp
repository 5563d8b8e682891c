// The dialogue sees the runtime through door_runtime.h alone: a runtime
// header included anywhere else in door/dialogue would let it reach the
// runtime's own record and operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace reelhouse::door::testing {
namespace {

TEST(DialogueIncludes, OnlyTheRuntimesOwnHeaderForTheDialogue) {
  const std::filesystem::path dialogue = std::filesystem::path(REELHOUSE_SOURCE_DIR) / "door" / "dialogue";
  const std::regex runtimeInclude(R"(^\s*#\s*include\s*[<"]door/runtime/([^">]*)[">])");
  std::vector<std::string> strays;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dialogue)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch header;
      if (std::regex_search(line, header, runtimeInclude) && header[1] != "door_runtime.h")
        strays.push_back(entry.path().filename().string() + ": " + line);
    }
  }
  EXPECT_GT(files, 0) << dialogue;
  EXPECT_EQ(strays, std::vector<std::string>{});
}

}  // namespace
}  // namespace reelhouse::door::testing
