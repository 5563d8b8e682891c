#include "door/runtime/file_name_slots.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/dos/dos_path.h"
#include "startup_fixture.h"

namespace reelhouse::door::testing {
namespace {

// Drive C is the scratch folder; DRLLOG as given.
class LocateLogTest : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    if (const char* drives = std::getenv("REELHOUSE_DRIVES")) savedDrives = drives;
    ::setenv("REELHOUSE_DRIVES", ("C=" + dir.path().string()).c_str(), 1);
    platform::ReloadDriveMap();
    std::filesystem::create_directories(dir.path() / "LOGS");
    std::filesystem::create_directories(dir.path() / "BBS.1" / "LOGS");
  }
  void TearDown() override {
    ::unsetenv("DRLLOG");
    if (savedDrives) {
      ::setenv("REELHOUSE_DRIVES", savedDrives->c_str(), 1);
    } else {
      ::unsetenv("REELHOUSE_DRIVES");
    }
    platform::ReloadDriveMap();
    StartupFixture::TearDown();
  }
  std::string LogAfter(const char* value) {
    Runtime().FileNameSlots = RuntimeState().FileNameSlots;
    if (value) {
      ::setenv("DRLLOG", value, 1);
    } else {
      ::unsetenv("DRLLOG");
    }
    LocateLog();
    return LogFileName().str();
  }
  std::optional<std::string> savedDrives;
};

TEST_F(LocateLogTest, DirectoryOrFileFromTheEnvironment) {
  EXPECT_EQ(LogAfter(nullptr), "DRL.LOG");
  EXPECT_EQ(LogAfter("   "), "DRL.LOG");
  EXPECT_EQ(LogAfter("C:\\LOGS"), "C:\\LOGS\\DRL.LOG");
  EXPECT_EQ(LogAfter(" C:\\LOGS\\ "), "C:\\LOGS\\DRL.LOG");
  EXPECT_EQ(LogAfter("c:\\logs"), "C:\\logs\\DRL.LOG");  // the folder is found whatever its case
  EXPECT_EQ(LogAfter("C:\\LOGS\\DOOR.TXT"), "C:\\LOGS\\DOOR.TXT");
  EXPECT_EQ(LogAfter("C:\\NOWHERE"), "DRL.LOG");
  // A full stop anywhere makes it a file name: LOGS here is the log file itself.
  EXPECT_EQ(LogAfter("C:\\BBS.1\\LOGS"), "DRL.LOG");  // a folder cannot be created over as a file
  EXPECT_EQ(LogAfter("C:\\BBS.1\\NEWLOG"), "C:\\BBS.1\\NEWLOG");
  // Nothing is left behind by the check.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "LOGS" / "DRL.LOG"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "BBS.1" / "NEWLOG"));
}

TEST_F(LocateLogTest, HostFolderGetsAHostSeparator) {
  EXPECT_EQ(LogAfter((dir.path() / "LOGS").c_str()), (dir.path() / "LOGS" / "DRL.LOG").string());
}

TEST(FileNameSlots, DefaultsAndSetting) {
  ResetDoorState();
  EXPECT_EQ(InfoFileName(), "VANEINFO.DOC");
  EXPECT_EQ(HallOfFameTextName(), "VANEHOF.TXT");
  EXPECT_EQ(HallOfFameDataName(), "VANEHOF.DAT");
  EXPECT_EQ(LogFileName(), "DRL.LOG");
  EXPECT_EQ(ProgramName(), "REELHOUSE");
  EXPECT_EQ(VersionText(), "1.00");

  SetFileNameSlot(0, "zero");
  SetFileNameSlot(7, "seven");
  EXPECT_EQ(InfoFileName(), "VANEINFO.DOC");
  EXPECT_EQ(VersionText(), "1.00");

  SetFileNameSlot(6, std::string(100, '9'));
  EXPECT_EQ(VersionText(), std::string(79, '9'));
  SetFileNameSlot(3, "HOF.BIN");
  EXPECT_EQ(HallOfFameDataName(), "HOF.BIN");
  // A fresh record has the defaults again.
  ResetDoorState();
  EXPECT_EQ(HallOfFameDataName(), "VANEHOF.DAT");
  EXPECT_EQ(VersionText(), "1.00");
}

}  // namespace
}  // namespace reelhouse::door::testing
