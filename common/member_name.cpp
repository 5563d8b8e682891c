#include "common/member_name.h"

namespace reelhouse {

namespace {

bool IsNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%'()-@^_`{}~*?.").find(c) != std::string_view::npos;
}

}  // namespace

bool IsSafeMemberName(std::string_view name) {
  if (name.empty()) return false;
  // An archiver would read these as options.
  if (name.front() == '-' || name.front() == '/') return false;
  if (name.find("..") != std::string_view::npos) return false;
  std::string_view rest = name;
  for (;;) {
    const std::size_t slash = rest.find('\\');
    const std::string_view part = rest.substr(0, slash);
    // "\" only between names: not leading, trailing or doubled.
    if (part.empty() || part == ".") return false;
    for (const char c : part) {
      if (!IsNameCharacter(c)) return false;
    }
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace reelhouse
