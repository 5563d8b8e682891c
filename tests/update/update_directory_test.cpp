// The current drive and directory around update: the door hands its state to
// update and takes update's final state back, as DOS shares it between them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_path.h"
#include "update/update.h"
#include "update/update_board.h"

namespace reelhouse::update::testing {
namespace {

class UpdateDirectory : public ::testing::Test {
 protected:
  // Drive C: is the board, drive D: a second folder beside it.
  void SetUp() override {
    // D: lies inside the board's own root, so tests reach its files through board_.dir under
    // DRIVE_D.
    std::filesystem::create_directories(DRoot() / "DATA");
    drives_ = "C=" + board_.Root().string() + ",D=" + DRoot().string();
    // The order matters: the map is reloaded after the variable is set, and C:\HOME can become
    // current only once C: is mapped.
    setenv("REELHOUSE_DRIVES", drives_.c_str(), 1);
    platform::ReloadDriveMap();
    ASSERT_EQ(platform::MakeDirectoryCurrent("C:\\HOME"), 0);
    ASSERT_EQ(platform::CurrentDosDir(), "C:\\HOME");
  }
  // The environment variable belongs to the whole test process, so it is removed and the map
  // reloaded before another test runs.
  void TearDown() override {
    unsetenv("REELHOUSE_DRIVES");
    platform::ReloadDriveMap();
  }

  std::filesystem::path DRoot() const { return board_.Root() / "DRIVE_D"; }

  // Runs update as the door does: with the hand-over entries, adopting the
  // directory it leaves.
  ProcessResult RunAsChild() {
    // The control file is written here because this path starts the process directly instead of
    // through Board::Run. The environment is collected just before the start, so it carries the
    // directory current at that moment, and the child's directory is adopted only after the child
    // has ended.
    board_.WriteControl();
    std::vector<std::string> env = platform::ChildEnvironment();
    env.push_back("REELHOUSE_DRIVES=" + drives_);
    ProcessResult result = RunUpdateProcess(board_.Root() / "HOME", {board_.sentName}, env);
    platform::AdoptChildDirectory();
    return result;
  }

  Board board_;
  std::string drives_;
};

TEST_F(UpdateDirectory, HomeDirIsCurrentForTheDoorAfterwards) {
  board_.control[8] = "C:\\DROP";  // not where update started, so the hand-over shows
  const std::string users = MakeUserFile({"SYSOP", "ALICE"});
  board_.WriteUsers(users);
  const ProcessResult result = RunAsChild();
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(platform::CurrentDosDir(), "C:\\DROP");
  EXPECT_NE(board_.Users(), users);
}

TEST_F(UpdateDirectory, EmptyUserDataDirCreditsUsersDatWhereUpdateStarted) {
  const std::string users = MakeUserFile({"SYSOP", "ALICE"});
  board_.WriteUsers(users);
  // Two equal copies show which one is credited: the one in HOME must change and the one in DATA
  // must not.
  board_.dir.Write("HOME/USERS.DAT", users);
  board_.control[9] = "";
  board_.control[8] = "C:\\DROP";
  ASSERT_EQ(RunAsChild().exitCode, 0);
  EXPECT_EQ(board_.Users(), users);
  ExpectOnlyCountersChanged(users, board_.dir.Read("HOME/USERS.DAT"), 1, KilobytesIn(users, 1) + 1,
                            static_cast<std::uint16_t>(CountIn(users, 1) + 1));
  EXPECT_EQ(platform::CurrentDosDir(), "C:\\DROP");
}

TEST_F(UpdateDirectory, EmptyHomeDirLeavesUserDataDirCurrent) {
  board_.WriteUsers(MakeUserFile({"SYSOP", "ALICE"}));
  board_.control[8] = "";
  ASSERT_EQ(RunAsChild().exitCode, 0);
  // With no home directory to return to, update ends in the user data directory it had changed to.
  EXPECT_EQ(platform::CurrentDosDir(), "C:\\DATA");
}

TEST_F(UpdateDirectory, DriveLettersChangeTheCurrentDriveToo) {
  const std::string users = MakeUserFile({"SYSOP", "ALICE"});
  board_.WriteUsers(users);  // the lookup's copy on C:
  board_.dir.Write("DRIVE_D/DATA/USERS.DAT", users);
  struct Case {
    const char* userDataDir;
    const char* homeDir;
    const char* finalDir;
  } cases[] = {
      {"d:\\DATA", "C:\\HOME", "C:\\HOME"},
      {"D:\\DATA", "D:", "D:\\DATA"},  // a drive alone keeps that drive's directory
      {"d:\\data", "c:", "C:\\HOME"},
  };
  // The file on D: is not rewritten between cases, so the credits add up: after the third case
  // both counters stand three above their start.
  int credits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userDataDir + std::string(" then ") + c.homeDir);
    // The second case ends on D:, so each case puts the door back in C:\HOME first.
    ASSERT_EQ(platform::MakeDirectoryCurrent("C:\\HOME"), 0);
    board_.control[9] = c.userDataDir;
    board_.control[8] = c.homeDir;
    const ProcessResult result = RunAsChild();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    ++credits;
    EXPECT_EQ(platform::CurrentDosDir(), c.finalDir);
    ExpectOnlyCountersChanged(users, board_.dir.Read("DRIVE_D/DATA/USERS.DAT"), 1,
                              KilobytesIn(users, 1) + credits,
                              static_cast<std::uint16_t>(CountIn(users, 1) + credits));
  }
  // The copy on C: serves only the name lookup and must stay as it was.
  EXPECT_EQ(board_.Users(), users);
}

TEST_F(UpdateDirectory, NoMatchLeavesTheDirectoryWhereTheDoorPutIt) {
  board_.WriteUsers(MakeUserFile({"SYSOP", "BOB"}));
  board_.control[8] = "C:\\DROP";
  // ALICE is absent from the user file, so update ends with 1 and the C:\DROP set above never
  // becomes the door's directory.
  EXPECT_EQ(RunAsChild().exitCode, 1);
  EXPECT_EQ(platform::CurrentDosDir(), "C:\\HOME");
}

}  // namespace
}  // namespace reelhouse::update::testing
