// The user file's scan when the file shrinks under it (another program
// rewriting USERS.DAT): no signal, and the file as it then stands is scanned.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "update/update.h"
#include "update/update_board.h"

namespace reelhouse::update::testing {
namespace {

TEST(ScanUserFile, AFileCutShortUnderTheMappingIsScannedAsItNowStands) {
  constexpr int kCount = 3000;
  std::vector<std::string> names;
  for (int i = 0; i < kCount; ++i) names.push_back("USER " + std::to_string(i));
  names[10] = "ALICE";
  names[2900] = "ALICE";
  const std::string users = MakeUserFile(names);
  struct Case {
    int recordsLeft;  // what the file is cut to once it is mapped
    std::optional<std::int32_t> found;
  } cases[] = {
      {kCount, 2900},              // not cut: the mapped scan itself
      {2950, 2900},   {2900, 10},  // the last match is gone with its record
      {100, 10},      {3, std::nullopt}, {0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordsLeft);
    testing_support::TempDir dir;
    const std::string path = dir.Write("USERS.DAT", users).string();
    platform::DosFile file;
    ASSERT_EQ(file.Open(path, platform::kModeReadWrite), 0);
    const auto cut = [&] {
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.recordsLeft) * kUserRecordSize), 0);
    };
    EXPECT_EQ(ScanUserFile(file, "ALICE", cut), c.found);
    ASSERT_EQ(file.Close(), 0);
  }
}

}  // namespace
}  // namespace reelhouse::update::testing
