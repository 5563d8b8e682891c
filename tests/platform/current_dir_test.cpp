#include "platform/dos/current_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board_drives.h"
#include "platform/dos/change_directory.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_path.h"

extern char** environ;

namespace reelhouse::platform {
namespace {

// The test binary doubles as the child program of the hand-over tests: started
// with REELHOUSE_TEST_DEPTH set, it takes the inherited state, notes what it
// saw, runs its directory steps (and may start a child of its own), reports
// back to its parent and ends before any test runs.
std::string Var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

int RunChild(const std::string& depth, const std::vector<std::string>& extraEnv) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    env[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : extraEnv) env[entry.substr(0, entry.find('='))] = entry;
  env["REELHOUSE_TEST_DEPTH"] = "REELHOUSE_TEST_DEPTH=" + depth;
  std::vector<char*> envp;
  for (auto& [name, entry] : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    ::execve(self, argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const bool kActsAsChild = [] {
  const std::string depth = Var("REELHOUSE_TEST_DEPTH");
  if (depth.empty()) return false;
  InheritDirectoryState();
  std::ofstream(Var("REELHOUSE_TEST_SEEN_" + depth)) << CurrentDosDir() << "\n"
                                                     << std::filesystem::current_path().string() << "\n";
  std::istringstream steps(Var("REELHOUSE_TEST_STEPS_" + depth));
  std::string step;
  while (std::getline(steps, step, '|')) {
    if (step == "spawn") {
      const std::vector<std::string> env = ChildEnvironment();
      if (RunChild(std::to_string(std::stoi(depth) + 1), env) != 0) ::_exit(3);
      AdoptChildDirectory();
    } else if (MakeDirectoryCurrent(step) != 0) {
      ::_exit(2);
    }
  }
  PublishDirectoryToParent();
  ::_exit(0);
}();

class CurrentDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.Temp().Write("c/BBS/USERS.DAT", "x");
    board_.Temp().Write("c/Door/Sub/x", "x");
    board_.Temp().Write("d/TAPES/x", "x");
  }
  std::string Cwd() const { return std::filesystem::current_path().string(); }
  BoardDrives board_;
};

TEST_F(CurrentDirTest, MakeDirectoryCurrentRule) {
  struct Step {
    const char* text;
    std::uint16_t error;
    const char* dosDir;
    std::string hostDir;
  };
  const std::string c = board_.C().string(), d = board_.D().string();
  const Step steps[] = {
      {"", 0, "C:\\", c},
      {"bbs", 0, "C:\\BBS", c + "/BBS"},
      {"d:", 0, "D:\\", d},              // the drive alone
      {"c:", 0, "C:\\BBS", c + "/BBS"},  // each drive keeps its own directory
      {"d:\\tapes", 0, "D:\\TAPES", d + "/TAPES"},
      {"C:\\DOOR\\SUB", 0, "C:\\Door\\Sub", c + "/Door/Sub"},
      {"..", 0, "C:\\Door", c + "/Door"},
      {"\\", 0, "C:\\", c},
      {"Q:\\X", kInvalidDrive, "C:\\", c},
      {"q:", kInvalidDrive, "C:\\", c},
      {"NOPE", kPathNotFound, "C:\\", c},
      {"BBS\\USERS.DAT", kPathNotFound, "C:\\", c},            // a file is no directory
      {"D:\\NOPE", kPathNotFound, "D:\\TAPES", d + "/TAPES"},  // the drive changed before the folder failed
      {"C:door", 0, "C:\\Door", c + "/Door"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(MakeDirectoryCurrent(step.text), step.error) << step.text;
    EXPECT_EQ(CurrentDosDir(), step.dosDir) << step.text;
    EXPECT_EQ(Cwd(), step.hostDir) << step.text;
  }
}

TEST_F(CurrentDirTest, OtherDrivesDirectoryChangesWithoutMovingTheProcess) {
  ASSERT_EQ(ChangeDirectory("D:\\TAPES"), 0);
  EXPECT_EQ(CurrentDrive(), 'C');
  EXPECT_EQ(Cwd(), board_.C().string());
  EXPECT_EQ(DosFullPath("D:VOL1.TAR"), "D:\\TAPES\\VOL1.TAR");
  ASSERT_EQ(SetCurrentDrive('d'), 0);
  EXPECT_EQ(CurrentDosDir(), "D:\\TAPES");
  EXPECT_EQ(Cwd(), board_.D().string() + "/TAPES");
  EXPECT_EQ(SetCurrentDrive('Q'), kInvalidDrive);
  EXPECT_EQ(ChangeDirectory(""), kPathNotFound);
  // A host folder is reached through the drive that holds it.
  ASSERT_EQ(ChangeDirectory(board_.C().string() + "/BBS"), 0);
  EXPECT_EQ(DosFullPath("C:x"), "C:\\BBS\\x");
  EXPECT_EQ(CurrentDosDir(), "D:\\TAPES");
}

TEST_F(CurrentDirTest, StartingStateComesFromTheWorkingDirectory) {
  std::filesystem::current_path(board_.C() / "Door/Sub");
  ReloadDriveMap();
  EXPECT_EQ(CurrentDosDir(), "C:\\Door\\Sub");
  // The longest root that holds the working directory names the drive.
  BoardDrives::Map("C=" + board_.C().string() + ",E=" + board_.C().string() + "/Door");
  ReloadDriveMap();
  EXPECT_EQ(CurrentDosDir(), "E:\\Sub");
  // Outside every drive: C: at its root, and the process moves there.
  std::filesystem::current_path(board_.Temp().path());
  ReloadDriveMap();
  EXPECT_EQ(CurrentDosDir(), "C:\\");
  EXPECT_EQ(Cwd(), board_.C().string());
}

TEST_F(CurrentDirTest, ChildInheritsTheStateAndHandsItsChangeBack) {
  const std::string seen1 = (board_.Temp().path() / "seen1").string();
  const std::string seen2 = (board_.Temp().path() / "seen2").string();
  ASSERT_EQ(ChangeDirectory("D:\\TAPES"), 0);
  ASSERT_EQ(ChangeDirectory("BBS"), 0);
  ::setenv("REELHOUSE_TEST_SEEN_1", seen1.c_str(), 1);
  ::setenv("REELHOUSE_TEST_SEEN_2", seen2.c_str(), 1);
  // The child goes to the root of D:, then its own child sets D:\TAPES again
  // and ends on C:\Door\Sub; the last word reaches us through both.
  ::setenv("REELHOUSE_TEST_STEPS_1", "d:|\\|spawn", 1);
  ::setenv("REELHOUSE_TEST_STEPS_2", "D:\\TAPES|C:\\DOOR\\SUB", 1);
  const std::vector<std::string> env = ChildEnvironment();
  const int code = RunChild("1", env);
  ::unsetenv("REELHOUSE_TEST_STEPS_1");
  ::unsetenv("REELHOUSE_TEST_STEPS_2");
  ASSERT_EQ(code, 0);
  EXPECT_EQ(CurrentDosDir(), "C:\\BBS");  // nothing changes before the parent adopts
  AdoptChildDirectory();

  EXPECT_EQ(board_.Temp().Read("seen1"), "C:\\BBS\n" + board_.C().string() + "/BBS\n");
  EXPECT_EQ(board_.Temp().Read("seen2"), "D:\\\n" + board_.D().string() + "\n");
  EXPECT_EQ(CurrentDosDir(), "C:\\Door\\Sub");
  EXPECT_EQ(Cwd(), board_.C().string() + "/Door/Sub");
  EXPECT_EQ(DosFullPath("D:x"), "D:\\TAPES\\x");

  // The hand-over file is gone, and adopting again changes nothing.
  for (const std::string& entry : env) {
    if (entry.rfind("REELHOUSE_DIR_HANDOVER=", 0) == 0) {
      EXPECT_FALSE(std::filesystem::exists(entry.substr(entry.find('=') + 1)));
    }
  }
  ASSERT_EQ(ChangeDirectory("\\"), 0);
  AdoptChildDirectory();
  EXPECT_EQ(CurrentDosDir(), "C:\\");
}

TEST_F(CurrentDirTest, ChildThatNeverReportsLeavesTheParentAlone) {
  ASSERT_EQ(ChangeDirectory("BBS"), 0);
  const std::vector<std::string> env = ChildEnvironment();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);  // a program of someone else's: no report
  int status = 0;
  ::waitpid(pid, &status, 0);
  AdoptChildDirectory();
  EXPECT_EQ(CurrentDosDir(), "C:\\BBS");
  EXPECT_EQ(Cwd(), board_.C().string() + "/BBS");
}

TEST_F(CurrentDirTest, InheritedStateThatNoLongerFitsFallsBackToTheWorkingDirectory) {
  const char* broken[] = {"D;D:GONE", "Q", "", "C;C:a%zz"};
  for (const char* value : broken) {
    ::setenv("REELHOUSE_DOSDIRS", value, 1);
    InheritDirectoryState();
    EXPECT_EQ(CurrentDosDir(), "C:\\") << value;
  }
  ::setenv("REELHOUSE_DOSDIRS", "D;C:BBS;D:TAPES", 1);
  InheritDirectoryState();
  ::unsetenv("REELHOUSE_DOSDIRS");
  EXPECT_EQ(CurrentDosDir(), "D:\\TAPES");
  EXPECT_EQ(Cwd(), board_.D().string() + "/TAPES");
  EXPECT_EQ(DosFullPath("C:x"), "C:\\BBS\\x");
}

}  // namespace
}  // namespace reelhouse::platform
