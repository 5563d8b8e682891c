#pragma once
// Small archives built in the tests with the same libraries the tools use.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace reelhouse::tools::testing {

struct Member {
  Member(std::string memberName, std::string memberBytes = {})
      : name(std::move(memberName)), bytes(std::move(memberBytes)) {}
  static Member Folder(std::string name) {
    Member m(std::move(name));
    m.folder = true;
    return m;
  }
  static Member Link(std::string name, std::string target) {
    Member m(std::move(name));
    m.linkTarget = std::move(target);
    return m;
  }
  std::string name;
  std::string bytes;
  bool folder = false;
  std::string linkTarget;  // a symbolic link when not empty
};

// A tar volume with the members in this order.
void WriteTar(const std::filesystem::path& path, const std::vector<Member>& members);

// A zip archive with the members in this order (folders as "NAME/"). With
// cp437Names the names are stored as given, unflagged, as a DOS archiver
// stored them; otherwise as UTF-8.
void WriteZip(const std::filesystem::path& path, const std::vector<Member>& members, bool cp437Names = false);
// The member names of a zip archive, in order.
[[nodiscard]] std::vector<std::string> ZipNames(const std::filesystem::path& path);

}  // namespace reelhouse::tools::testing
