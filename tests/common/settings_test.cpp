// The list of settings against what the code reads, the README's settings
// table, the man pages and the programs' --help.
#include "common/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/board_files.h"

namespace reelhouse {
namespace {

namespace fs = std::filesystem;

// Holds the list that Settings() returns against the program sources, the README, the man pages
// and the output of --help. Names found by scanning the sources must be keys of the list; the
// other tests go the opposite way, from the settings in the list to the text that has to mention
// them. All paths start from this root, and the help test also runs the built programs. A single
// mismatch is reported and the loop goes on, while a text without its expected shape ends the
// test.
const fs::path kSource = REELHOUSE_SOURCE_DIR;

// A file that cannot be opened gives an empty string and no error, so a test has to check for text
// it expects.
std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Environment variables the system reads without their being its settings.
const std::set<std::string> kNotOurs = {"PATH"};

// Every variable the programs' sources name: a string literal beginning
// with REELHOUSE_ (getenv, setenv, a name built with a number), and the
// name given to getenv or EnvironmentIgnoringCase. Where each was seen.
std::map<std::string, std::string> VariablesInTheCode() {
  // No closing quote is asked for, so a literal that runs on past the name still counts:
  // REELHOUSE_X=1 gives REELHOUSE_X. A name completed with a number at run time gives its fixed
  // beginning, which must then be a key itself.
  const std::regex ours(R"re("(REELHOUSE_[A-Z0-9_]*))re");
  const std::regex read(R"re((?:getenv|EnvironmentIgnoringCase)\("([A-Za-z_][A-Za-z0-9_]*)")re");
  std::map<std::string, std::string> seen;
  for (const char* folder : {"common", "platform", "door", "listedit", "update", "tools", "reelview"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      // If the list were scanned too, its own literals could satisfy the check for
      // REELHOUSE_DRIVES even when nothing was found elsewhere.
      if (entry.path().filename().string().starts_with("settings.")) continue;  // the list itself
      const std::string text = ReadText(entry.path());
      const std::string where = fs::relative(entry.path(), kSource).string();
      for (const std::regex* pattern : {&ours, &read}) {
        // A name met again, by the other pattern or in another file, keeps the first place
        // recorded. Directory order is not fixed, so that place can differ between machines.
        for (std::sregex_iterator it(text.begin(), text.end(), *pattern), end; it != end; ++it)
          seen.try_emplace((*it)[1].str(), where);
      }
    }
  }
  return seen;
}

const Setting* SettingOf(std::string_view key) {
  for (const Setting& setting : Settings())
    if (setting.key == key) return &setting;
  return nullptr;
}

TEST(Settings, EveryVariableTheCodeReadsIsInTheList) {
  const auto seen = VariablesInTheCode();
  ASSERT_TRUE(seen.contains("REELHOUSE_DRIVES"));  // the scan itself works
  for (const auto& [name, where] : seen) {
    if (kNotOurs.contains(name) || SettingOf(name) != nullptr) continue;
    ADD_FAILURE() << name << " is read in " << where
                  << " but is not in the list of settings. Add it to kSettings in common/settings.cpp "
                     "(name, key as the code spells it, default, meaning, the man pages it belongs in), "
                     "then a row to the README's Settings table (or, set by the programs, the paragraph "
                     "below it) and an entry to the ENVIRONMENT section of each man page named.";
  }
}

// The README's Settings section: each setting the sysop sets is a row
// whose default is the list's; each the programs set is named.
TEST(Settings, TheReadmeTableAgreesWithTheList) {
  const std::string readme = ReadText(kSource / "README.md");
  const std::size_t from = readme.find("\n## Settings\n");
  ASSERT_NE(from, std::string::npos);
  // The search for the next heading starts one past this heading's newline, or it would find this
  // one again. With headings at 100 and 900 the section is 800 characters; when none follows, the
  // length is huge and substr stops at the end of the text.
  const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);
  std::map<std::string, std::string> rows;  // first cell -> second cell
  // A match ends at the second cell's bar and leaves the newline after the row unread, because the
  // next row needs it to match. The second cell may be empty, the first may not.
  const std::regex row(R"(\n\| ([^|\n]+) \| ([^|\n]*) \|)");
  for (std::sregex_iterator it(section.begin(), section.end(), row), end; it != end; ++it)
    rows[(*it)[1].str()] = (*it)[2].str();
  for (const Setting& setting : Settings()) {
    const std::string cell = "`" + std::string(setting.name) + "`";
    if (!setting.bySysop) {
      EXPECT_NE(section.find(cell), std::string::npos)
          << setting.name << ": name it in the paragraph below the README's Settings table";
      continue;
    }
    const auto found = rows.find(cell);
    if (found == rows.end()) {
      ADD_FAILURE() << setting.name << ": add a row to the README's Settings table, default "
                    << setting.value;
      continue;
    }
    EXPECT_EQ(found->second, setting.value) << setting.name << ": the README's default differs from "
                                            << "kSettings in common/settings.cpp";
  }
}

TEST(Settings, EveryManPageNamesItsSettings) {
  const std::pair<std::uint8_t, const char*> pages[] = {{kPageDoor, "reelhous.1"},
                                                        {kPageListEdit, "listedit.1"},
                                                        {kPageUpdate, "update.1"},
                                                        {kPageView, "reelview.1"},
                                                        {kPageTools, "reelhouse-tools.1"}};
  for (const auto& [page, file] : pages) {
    const std::string text = ReadText(kSource / "docs" / "man" / file);
    ASSERT_FALSE(text.empty()) << file;
    const std::size_t environment = text.find(".SH ENVIRONMENT");
    ASSERT_NE(environment, std::string::npos) << file << " has no ENVIRONMENT section";
    const std::string section = text.substr(environment, text.find("\n.SH ", environment + 1) - environment);
    for (const Setting& setting : Settings()) {
      // pages is a bit mask, so one setting can belong to several pages.
      if ((setting.pages & page) == 0) continue;
      EXPECT_NE(section.find(setting.key), std::string::npos)
          << setting.name << ": add it to the ENVIRONMENT section of docs/man/" << file;
    }
  }
}

TEST(Settings, HelpListsEachProgramsSettings) {
  const std::pair<std::uint8_t, const char*> programs[] = {
      {kPageDoor, "reelhous"}, {kPageListEdit, "listedit"}, {kPageUpdate, "update"}};
  for (const auto& [page, program] : programs) {
    const std::string help = testing_support::Capture(testing_support::Bin(program) + " --help");
    // rfind with position 0 can match at the very start alone, which makes this a starts-with
    // test.
    ASSERT_EQ(help.rfind(std::string("Usage: ") + program, 0), 0u) << help;
    for (const Setting& setting : Settings()) {
      if ((setting.pages & page) == 0) continue;
      EXPECT_NE(help.find(setting.key), std::string::npos) << program << " --help lacks " << setting.name;
    }
  }
}

}  // namespace
}  // namespace reelhouse
