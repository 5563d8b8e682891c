#pragma once
// The door's start-up as the fuzz targets run it: a scratch folder as drive C
// and current directory, serial lines that name no device, a clock that
// never waits, no time-slice waits, the log in the scratch folder, and the
// parse caught the way the program ends.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/program_end.h"
#include "door/runtime/abort_door.h"
#include "door/runtime/command_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/file_name_slots.h"
#include "door/runtime/multitasker.h"
#include "door/runtime/runtime_state.h"
#include "platform/dos/dos_path.h"
#include "platform/host/clock.h"
#include "tests/support/fake_clock.h"

namespace reelhouse::fuzzing {

inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "reelhouse-fuzz-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return dir;
}

inline void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  ::setenv("REELHOUSE_CONSOLE", "none", 1);
  ::setenv("REELHOUSE_DRIVES", ("C=" + ScratchDir()).c_str(), 1);
  ::unsetenv("DRLLOG");
  // A remote parse opens the line: never one of the machine's own devices.
  ::unsetenv("REELHOUSE_FOSSIL");
  std::vector<std::string> uartNames;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("REELHOUSE_UART_", 0) == 0) uartNames.push_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : uartNames) ::unsetenv(name.c_str());
  for (int port = 1; port <= 8; ++port) {
    const std::string name = "REELHOUSE_COM" + std::to_string(port);
    ::setenv(name.c_str(), (ScratchDir() + "/no-such-com" + std::to_string(port)).c_str(), 1);
  }
  if (::chdir(ScratchDir().c_str()) != 0) std::abort();
  platform::ReloadDriveMap();
  // The tests' clock: pauses are only written down, and forgotten at once
  // here, so millions of runs do not pile them up.
  static testing_support::FakeClock clock({2024, 3, 7, 4}, {9, 5, 3, 0});
  clock.onSleep = [] { clock.sleeps.clear(); };
  platform::SetClock(&clock);
}

// The fuzzer's bytes after the first, as the file of that name in the scratch
// folder; its path.
inline std::string WriteDropFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchDir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  return path;
}

// What a drop file read without error leaves of the caller: a known name and
// extra line that fit their fields, and the time left within the door's limit.
inline bool CallerFits(const door::RuntimeState& door) {
  return door.CallerNameKnown && door.CallerName.size() <= 39 && door.CallerExtra.size() <= 39 &&
         door.TimeLeftMinutes >= 0 && door.TimeLeftMinutes <= 90;
}

// A drop-file option and the file of that name it reads.
struct DropFileFormat {
  const char* option;
  const char* file;
};

// Runs the parse on a fresh door: true when it went on, false when it ended
// through AbortDoor; any other end is a fault. The log goes to the scratch
// folder and is removed again so it does not grow.
inline bool RunParse(const std::vector<std::string>& arguments) {
  SetUpOnce();
  door::ResetDoorState();
  ResetExitSteps();
  const std::string log = ScratchDir() + "/DRL.LOG";
  door::SetFileNameSlot(4, log);
  const int code = RunProgram([&] {
    door::ParseCommandLine(arguments);
    return 0;
  });
  std::remove(log.c_str());
  if (code != 0 && code != door::kAbortExitCode) std::abort();
  return code == 0;
}

}  // namespace reelhouse::fuzzing
