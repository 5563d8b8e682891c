#pragma once
// The environment variables the programs read: the one list that the
// README's settings table, the man pages and the programs' --help are
// checked against or made from. A setting the code reads and this list
// lacks fails the settings test, which says where to add it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace reelhouse {

// The man pages that describe a setting, one bit each.
enum SettingPage : std::uint8_t {
  kPageDoor = 1,      // reelhous(1)
  kPageListEdit = 2,  // listedit(1)
  kPageUpdate = 4,    // update(1)
  kPageView = 8,      // reelview(1)
  kPageTools = 16,    // reelhouse-tools(1)
};

struct Setting {
  std::string_view name;     // as the README's table names it
  std::string_view key;      // as the code spells it: the name, or the prefix of a numbered family
  std::string_view value;    // the default, as the README's table gives it (Markdown)
  std::string_view meaning;  // one line, for --help
  std::uint8_t pages;        // SettingPage bits
  bool bySysop;              // false: set by the programs for their children
};

[[nodiscard]] std::span<const Setting> Settings();

// The settings of one page as --help shows them: the name and its default,
// then the meaning indented below.
[[nodiscard]] std::string SettingsHelp(std::uint8_t page);

}  // namespace reelhouse
