#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/program_end.h"
#include "door/runtime/door_runtime.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_path.h"
#include "startup_fixture.h"

namespace reelhouse::door::testing {
namespace {

// Another door's hold on a folder, as a second open of it.
class OtherHold {
 public:
  explicit OtherHold(const std::filesystem::path& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OtherHold() {
    if (fd_ >= 0) close(fd_);
  }
  OtherHold(const OtherHold&) = delete;
  OtherHold& operator=(const OtherHold&) = delete;
  // True when this open got the folder, i.e. nobody else holds it.
  bool Take() { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

class NodeFoldersTest : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    std::filesystem::create_directories(dir.path() / "home");
    std::filesystem::create_directories(dir.path() / "dl");
    previousDir = platform::CurrentDosDir();
    ASSERT_EQ(platform::ChangeDirectory((dir.path() / "home").string()), 0);
  }
  void TearDown() override {
    (void)platform::ChangeDirectory(previousDir);
    StartupFixture::TearDown();
  }
  int Hold(const std::string& downloadDir, const std::function<void()>& whileHeld = {}) {
    platform::LocalConsole().screen() = platform::Screen{};
    return RunProgram([&] {
      DoorHoldNodeFolders(downloadDir);
      if (whileHeld) whileHeld();
      return 0;
    });
  }
  std::string previousDir;
};

TEST_F(NodeFoldersTest, HomeAndDownloadFolderAreHeldUntilTheEnd) {
  const int code = Hold(Host("dl"), [&] {
    EXPECT_FALSE(OtherHold(dir.path() / "home").Take());
    EXPECT_FALSE(OtherHold(dir.path() / "dl").Take());
  });
  EXPECT_EQ(code, 0);
  // The exit steps let both go, and the folders hold nothing of ours.
  EXPECT_TRUE(OtherHold(dir.path() / "home").Take());
  EXPECT_TRUE(OtherHold(dir.path() / "dl").Take());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "dl"));
}

TEST_F(NodeFoldersTest, AFreshRecordLetsTheFoldersGo) {
  DoorHoldNodeFolders(Host("dl"));
  ASSERT_FALSE(OtherHold(dir.path() / "dl").Take());
  ResetDoorState();
  EXPECT_TRUE(OtherHold(dir.path() / "home").Take());
  EXPECT_TRUE(OtherHold(dir.path() / "dl").Take());
}

TEST_F(NodeFoldersTest, OneFolderForBothOrAMissingOneIsNoConflict) {
  // Download folder = home (empty line, ".", the same path again), or one
  // that does not exist yet: the door is not refused by itself.
  for (const std::string& downloadDir : {std::string(), std::string("."), Host("home"), Host("none")}) {
    SCOPED_TRACE(downloadDir);
    ResetExitSteps();
    EXPECT_EQ(Hold(downloadDir, [&] { EXPECT_FALSE(OtherHold(dir.path() / "home").Take()); }), 0);
  }
}

TEST_F(NodeFoldersTest, AFolderHeldByAnotherDoorEndsAtOnceNamingIt) {
  for (const std::string& held : {std::string("home"), std::string("dl")}) {
    SCOPED_TRACE(held);
    ResetExitSteps();
    OtherHold other(dir.path() / held);
    ASSERT_TRUE(other.Take());
    bool reached = false;
    EXPECT_EQ(Hold(Host("dl"), [&] { reached = true; }), 255);
    EXPECT_FALSE(reached);
    const std::string folder = platform::DosPathOfHost(Host(held));
    const std::vector<std::string> rows = ScreenRows();
    EXPECT_EQ(rows[2], folder + " is in use by another running node.");
    EXPECT_EQ(rows[3], "Each node needs its own home and download folder.");
    EXPECT_TRUE(clock.sleeps.empty());  // no pause: the caller is waiting
    const std::string log = dir.Read("DRL.LOG");
    EXPECT_NE(log.find("Node folder in use at 9:5:3  3/7/2024.\r\n" + folder +
                       " is in use by another running node.\r\nEach node needs its own home and download "
                       "folder.\r\n\r\n"),
              std::string::npos)
        << log;
    // What this door took before the refusal is free again.
    EXPECT_TRUE(OtherHold(dir.path() / (held == "home" ? "dl" : "home")).Take());
  }
}

}  // namespace
}  // namespace reelhouse::door::testing
