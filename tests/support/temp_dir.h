#pragma once
// A fresh folder for one test, removed afterwards.

#include <filesystem>
#include <string>

namespace reelhouse::testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes a file (folders made as needed) and returns its path.
  std::filesystem::path Write(const std::string& relative, const std::string& bytes) const;
  [[nodiscard]] std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace reelhouse::testing_support
