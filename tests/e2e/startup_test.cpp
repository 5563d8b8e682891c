// reelhous started as a board starts it, ending at its start-up: exit codes,
// the log entry of an abnormal end and where DRLLOG puts it. Every abnormal
// end pauses five seconds, so the runs go side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace reelhouse {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct DoorRun {
  std::vector<std::string> args;
  fs::path cwd;
  std::optional<std::string> drlLog;
  pid_t pid = -1;
  int exitCode = -1;
};

void Start(DoorRun& run) {
  const std::string program = std::string(REELHOUSE_BIN_DIR) + "/reelhous";
  run.pid = fork();
  ASSERT_GE(run.pid, 0);
  if (run.pid == 0) {
    if (chdir(run.cwd.c_str()) != 0) _exit(120);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setenv("REELHOUSE_CONSOLE", "none", 1);
    unsetenv("REELHOUSE_DRIVES");
    if (run.drlLog) {
      setenv("DRLLOG", run.drlLog->c_str(), 1);
    } else {
      unsetenv("DRLLOG");
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& a : run.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
}

void Wait(DoorRun& run) {
  int status = 0;
  ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
  ASSERT_TRUE(WIFEXITED(status));
  run.exitCode = WEXITSTATUS(status);
}

std::string Entry(int code, const std::string& message) {
  return "REELHOUSE\r\nAbnormal termination of program at (\\d{1,2}):(\\d{1,2}):(\\d{1,2})  "
         "(\\d{1,2})/(\\d{1,2})/(\\d{4})\\.\r\nERROR " +
         std::to_string(code) + "\r\n" + message + "\r\n\r\n";
}

std::string Escape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

TEST(StartupE2e, AbnormalEndsLogWhereDrlLogSaysAndExitWith255) {
  TempDir board;
  for (const char* folder : {"plain", "plain2", "logs", "other", "missing-log", "node"})
    fs::create_directory(board.path() / folder);
  const fs::path logs = board.path() / "logs";
  const fs::path node = board.path() / "node";

  std::vector<DoorRun> runs(5);
  runs[0] = {{"XYZ"}, board.path() / "plain", std::nullopt};
  runs[1] = {{"/C:2", "/C:3"}, board.path() / "other", logs.string()};
  runs[2] = {{"/X:40"}, board.path() / "other", (logs / "door.txt").string()};
  runs[3] = {{"/L", "/C:1"}, board.path() / "missing-log", (board.path() / "nowhere").string()};
  runs[4] = {{"/S:" + node.string()}, board.path() / "plain2", "  "};
  for (DoorRun& run : runs) Start(run);
  for (DoorRun& run : runs) Wait(run);
  for (const DoorRun& run : runs) EXPECT_EQ(run.exitCode, 255) << run.args[0];

  // No DRLLOG (and a blank one): the log is DRL.LOG in the current directory.
  EXPECT_TRUE(std::regex_match(board.Read("plain/DRL.LOG"),
                               std::regex(Entry(2, "Unknown or incorrect argument on command line\\."))))
      << board.Read("plain/DRL.LOG");
  EXPECT_TRUE(
      std::regex_match(board.Read("plain2/DRL.LOG"),
                       std::regex(Entry(4, Escape("Unable to find " + node.string() +
                                                  "/Door.Sys.  Check implementation or notify Sysop.")))))
      << board.Read("plain2/DRL.LOG");

  // DRLLOG naming a directory, or a file in it.
  EXPECT_TRUE(std::regex_match(board.Read("logs/DRL.LOG"), std::regex(Entry(7, "Duplicate directives\\."))))
      << board.Read("logs/DRL.LOG");
  EXPECT_TRUE(std::regex_match(board.Read("logs/door.txt"),
                               std::regex(Entry(12, "Hall of Fame limit out of range, must be in 1-19\\."))));
  EXPECT_FALSE(fs::exists(board.path() / "other" / "DRL.LOG"));

  // DRLLOG naming a directory that is not there: the default stays.
  EXPECT_TRUE(std::regex_match(board.Read("missing-log/DRL.LOG"),
                               std::regex(Entry(16, "/L can not be used with either /C or /I"))));
  EXPECT_FALSE(fs::exists(board.path() / "nowhere"));
}

TEST(StartupE2e, LogTimeIsTheStartTime) {
  TempDir board;
  DoorRun run{{"/Q", "/Q"}, board.path(), std::nullopt};
  const auto before = std::chrono::system_clock::now();
  Start(run);
  Wait(run);
  EXPECT_EQ(run.exitCode, 255);
  const std::string log = board.Read("DRL.LOG");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, std::regex(Entry(7, "Duplicate directives\\."))));
  // The entry is written after the start and before the five-second pause, so
  // it carries a time within a second or two of the start, not five later.
  const std::time_t started = std::chrono::system_clock::to_time_t(before);
  std::tm local{};
  localtime_r(&started, &local);
  const int logged = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  const int start = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const int difference = (logged - start + 86400) % 86400;
  EXPECT_LE(difference, 2) << log;
  EXPECT_EQ(std::stoi(m[4]), local.tm_mon + 1);
  EXPECT_EQ(std::stoi(m[5]), local.tm_mday);
  EXPECT_EQ(std::stoi(m[6]), local.tm_year + 1900);
}

}  // namespace
}  // namespace reelhouse
