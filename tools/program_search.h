#pragma once
// Finding the program a DOS command names: in the current directory, then in
// the folder the interpreter itself lives in (so our own tools come before a
// same-named system program), then in PATH. Names match case-insensitively;
// a bare name is tried as it is and with .COM, .EXE and .BAT.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::tools {

struct FoundProgram {
  std::string hostPath;
  bool batch = false;  // a .BAT file, which the interpreter runs itself
};

// A name in a host folder, matched case-insensitively (an exact match first).
[[nodiscard]] std::optional<std::string> FindInFolderIgnoringCase(const std::string& folder,
                                                                  std::string_view fileName);

// folders: the host folders searched after the current directory.
// A name with a folder or drive in it is looked for there first; when that
// folder does not hold it, its bare name is looked for in the folders.
[[nodiscard]] std::optional<FoundProgram> FindProgram(std::string_view name,
                                                      const std::vector<std::string>& folders);

// The folder this program's own file lives in.
[[nodiscard]] std::string OwnProgramFolder();

// The interpreter's own folder followed by the entries of PATH.
[[nodiscard]] std::vector<std::string> DefaultSearchFolders();

}  // namespace reelhouse::tools
