#pragma once
// A door before its start-up: a fresh runtime record and exit steps, a clock
// that records pauses instead of waiting, a scratch folder with the log in it,
// and the parse run to its end with the abort screen read back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/program_end.h"
#include "door/runtime/abort_door.h"
#include "door/runtime/command_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/file_name_slots.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/runtime_state.h"
#include "fake_dos.h"
#include "platform/host/clock.h"
#include "platform/terminal/console.h"
#include "support/fake_clock.h"
#include "support/fresh_platform.h"
#include "support/temp_dir.h"

namespace reelhouse::door::testing {

// The line settings a remote parse reads, pointed away from the machine's
// own serial devices for the life of the guard: COM1-8 name paths that do
// not exist, no other base address has a device and no FOSSIL line is set.
// The environment is put back as it was at the end.
class LineEnvironmentGuard {
 public:
  explicit LineEnvironmentGuard(const std::string& missingDir) {
    std::vector<std::string> names{"REELHOUSE_FOSSIL"};
    for (int port = 1; port <= 8; ++port) names.push_back("REELHOUSE_COM" + std::to_string(port));
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("REELHOUSE_UART_", 0) == 0) names.push_back(text.substr(0, text.find('=')));
    }
    for (const std::string& name : names) {
      const char* value = std::getenv(name.c_str());
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name.c_str());
    }
    for (int port = 1; port <= 8; ++port) {
      const std::string name = "REELHOUSE_COM" + std::to_string(port);
      ::setenv(name.c_str(), (missingDir + "/no-such-com" + std::to_string(port)).c_str(), 1);
    }
  }
  ~LineEnvironmentGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  LineEnvironmentGuard(const LineEnvironmentGuard&) = delete;
  LineEnvironmentGuard& operator=(const LineEnvironmentGuard&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// How a run ended: exit code, the ERROR number on the screen (0 when there
// was no abort) and the message line under it.
struct Outcome {
  int exitCode = 0;
  int abortCode = 0;
  std::string message;
};

inline std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Screen rows 1-25, trailing blanks removed.
inline std::vector<std::string> ScreenRows() {
  std::vector<std::string> rows;
  for (int row = 1; row <= platform::kScreenRows; ++row)
    rows.push_back(TrimRight(platform::LocalConsole().screen().RowText(row)));
  return rows;
}

class StartupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorState();
    ResetExitSteps();
    freshPlatform.emplace(&clock);
    // Releases are counted; the door's clock stands still.
    dos.emplace();
    dos->ticking = false;
    dos->onIdle = [this] { ++releases; };
    Runtime().StartTime = {9, 5, 3, 0};
    Runtime().StartDate = {2024, 3, 7, 4};
    logPath = (dir.path() / "DRL.LOG").string();
    SetFileNameSlot(4, logPath);
    lineEnvironment.emplace(dir.path().string());
  }
  void TearDown() override {
    lineEnvironment.reset();
    dos.reset();
    ResetExitSteps();
    ResetDoorState();
    freshPlatform.reset();
  }

  // Runs the parse as the program would and reads the abort screen back.
  Outcome Parse(const std::vector<std::string>& arguments) {
    platform::LocalConsole().screen() = platform::Screen{};
    Outcome outcome;
    outcome.exitCode = RunProgram([&] {
      ParseCommandLine(arguments);
      return 0;
    });
    const std::vector<std::string> rows = ScreenRows();
    if (rows[4].rfind("ERROR ", 0) == 0) {
      outcome.abortCode = std::stoi(rows[4].substr(6));
      // A long message wraps onto the rows below; rejoin them.
      std::string joined;
      for (int row = 6; row <= platform::kScreenRows; ++row) {
        const std::string raw = platform::LocalConsole().screen().RowText(row);
        if (TrimRight(raw).empty()) break;
        joined += raw;
      }
      outcome.message = TrimRight(joined);
    }
    return outcome;
  }

  std::string Host(const std::string& relative) const { return (dir.path() / relative).string(); }

  testing_support::TempDir dir;
  testing_support::FakeClock clock{{2024, 3, 7, 4}, {9, 5, 3, 0}};
  std::string logPath;
  std::optional<testing_support::FreshPlatform> freshPlatform;
  std::optional<FakeDos> dos;
  int releases = 0;
  std::optional<LineEnvironmentGuard> lineEnvironment;
};

}  // namespace reelhouse::door::testing
