/*
 * Turns a drop file's path into a line number by comparing its bare file name with two known
 * names.
 */
#include "common/caller_name_line.h"

#include "common/pstring.h"

namespace reelhouse {

int CallerNameLine(std::string_view dropFilePath) {
  const std::size_t slash = dropFilePath.find_last_of("\\/:");
  const std::string_view name =
      slash == std::string_view::npos ? dropFilePath : dropFilePath.substr(slash + 1);
  // Only the path's characters are folded, so upper must be given in capitals already.
  const auto named = [&](std::string_view upper) {
    if (name.size() != upper.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (UpCaseChar(name[i]) != upper[i]) return false;
    }
    return true;
  };
  if (named("DOOR32.SYS")) return 6;
  if (named("BBSDEV.DRP")) return 4;
  return 10;
}

}  // namespace reelhouse
