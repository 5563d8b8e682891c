// The house's layout, read from the includes of the sources themselves:
//  - the platform's rooms include only the rooms below them, as their CMake
//    links allow (the README's Layout section draws the same arrows);
//  - no unit (a .cpp with its .h) of the tree takes part in a cycle of
//    includes, so every unit can be read, built and tested from below.
// A failure names the files and the include that breaks the rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace reelhouse {
namespace {

namespace fs = std::filesystem;
const fs::path kSource = REELHOUSE_SOURCE_DIR;

// Each room of the platform, and the rooms it may include.
const std::map<std::string, std::set<std::string>> kPlatformArrows = {
    {"host", {}},
    {"dos", {"host"}},
    {"pc", {"host"}},
    {"terminal", {"pc", "host"}},
    {"lines", {"pc", "host"}},
};

// The folders whose sources are the programs' own (tests, benchmarks, fuzz
// targets and the demo sit beside them and are not units of the house).
const char* const kHouse[] = {"common", "platform", "door",     "listedit",
                              "update", "tools",    "reelview", "reelweb"};

struct Include {
  std::string from;  // the including file, from the tree's root
  std::string to;    // the included header, as the include writes it
};

std::vector<Include> ProjectIncludes() {
  static const std::regex include(R"re(^\s*#\s*include\s+"([a-z_]+/[A-Za-z0-9_/]+\.h)")re");
  std::vector<Include> found;
  for (const char* folder : kHouse) {
    if (!fs::exists(kSource / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::ifstream in(entry.path());
      std::string line;
      std::smatch match;
      while (std::getline(in, line)) {
        if (std::regex_search(line, match, include))
          found.push_back({fs::relative(entry.path(), kSource).string(), match[1].str()});
      }
    }
  }
  return found;
}

// platform/ROOM/... -> ROOM; anything else -> "".
std::string PlatformRoom(const std::string& path) {
  if (!path.starts_with("platform/")) return {};
  const auto slash = path.find('/', 9);
  return slash == std::string::npos ? std::string() : path.substr(9, slash - 9);
}

// A unit: the path without its extension (door/runtime/terminal for
// terminal.h and terminal.cpp).
std::string Unit(const std::string& path) { return fs::path(path).replace_extension().string(); }

TEST(Layout, EveryPlatformUnitSitsInARoomAndIncludesOnlyTheRoomsBelowIt) {
  for (const auto& entry : fs::directory_iterator(kSource / "platform")) {
    const auto ext = entry.path().extension();
    EXPECT_FALSE(entry.is_regular_file() && (ext == ".h" || ext == ".cpp"))
        << entry.path().filename() << " sits in platform/ itself: give it a room ("
        << "host, dos, pc, terminal or lines) and its CMake links";
  }
  std::size_t checked = 0;
  for (const Include& include : ProjectIncludes()) {
    const std::string from = PlatformRoom(include.from);
    const std::string to = PlatformRoom(include.to);
    if (from.empty() || to.empty() || from == to) continue;
    ++checked;
    const auto arrows = kPlatformArrows.find(from);
    ASSERT_NE(arrows, kPlatformArrows.end()) << include.from << " is in a room the layout does not know";
    EXPECT_TRUE(arrows->second.count(to) == 1) << include.from << " includes " << include.to << ": platform/"
                                               << from << " may not use platform/" << to;
  }
  EXPECT_GT(checked, 0u) << "no include between the platform's rooms was found: the scan is broken";
}

TEST(Layout, NoUnitOfTheTreeIsInACycleOfIncludes) {
  std::map<std::string, std::set<std::string>> uses;
  for (const Include& include : ProjectIncludes()) {
    const std::string from = Unit(include.from);
    const std::string to = Unit(include.to);
    if (from != to) uses[from].insert(to);
  }
  ASSERT_GT(uses.size(), 50u) << "too few units were found: the scan is broken";
  // Depth-first, each unit once; a unit met again while it is still on the
  // path closes a cycle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::vector<std::string> cycles;
  const std::function<void(const std::string&)> visit = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    for (const std::string& next : uses[unit]) {
      if (state[next] == 1) {
        std::ostringstream cycle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
          cycle << *it << " -> ";
        cycles.push_back(cycle.str() + next);
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[unit] = 2;
  };
  for (const auto& [unit, ignored] : uses) {
    if (state[unit] == 0) visit(unit);
  }
  for (const std::string& cycle : cycles) ADD_FAILURE() << "a cycle of includes: " << cycle;
}

}  // namespace
}  // namespace reelhouse
