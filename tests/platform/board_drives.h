#pragma once
// A board of two drives in a temporary folder: C: and D: each a folder of it,
// the process inside C:\ while the test runs, everything put back afterwards.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dos/dos_path.h"
#include "support/temp_dir.h"

namespace reelhouse::platform {

class BoardDrives {
 public:
  BoardDrives() : previousDir_(std::filesystem::current_path()) {
    if (const char* old = std::getenv("REELHOUSE_DRIVES")) previousMap_ = old;
    std::filesystem::create_directories(C());
    std::filesystem::create_directories(D());
    Map("C=" + C().string() + ",D=" + D().string());
    std::filesystem::current_path(C());
    ReloadDriveMap();
  }
  ~BoardDrives() {
    std::filesystem::current_path(previousDir_);
    if (previousMap_) {
      ::setenv("REELHOUSE_DRIVES", previousMap_->c_str(), 1);
    } else {
      ::unsetenv("REELHOUSE_DRIVES");
    }
    ReloadDriveMap();
  }
  BoardDrives(const BoardDrives&) = delete;
  BoardDrives& operator=(const BoardDrives&) = delete;

  [[nodiscard]] std::filesystem::path C() const { return temp_.path() / "c"; }
  [[nodiscard]] std::filesystem::path D() const { return temp_.path() / "d"; }
  [[nodiscard]] const testing_support::TempDir& Temp() const { return temp_; }
  static void Map(const std::string& map) { ::setenv("REELHOUSE_DRIVES", map.c_str(), 1); }

 private:
  testing_support::TempDir temp_;
  std::filesystem::path previousDir_;
  std::optional<std::string> previousMap_;
};

}  // namespace reelhouse::platform
