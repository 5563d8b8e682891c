// The door's argument vector: arguments are the input split at NUL bytes.
// Whatever they are, the parse ends normally or through AbortDoor (255), and
// the runtime it leaves is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "door_startup_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\0') {
      arguments.emplace_back();
      continue;
    }
    // Paths stay DOS paths, so they resolve inside the scratch drive: a "/"
    // past an argument's first character would make a host path anywhere.
    if (c == '/' && !arguments.back().empty()) c = '\\';
    arguments.back().push_back(c);
  }
  const bool wentOn = reelhouse::fuzzing::RunParse(arguments);
  const reelhouse::door::RuntimeState& door = reelhouse::door::Runtime();
  if (wentOn) {
    if (door.LocalEcho == door.LocalMode) std::abort();
    if (door.LocalForced && !door.LocalMode) std::abort();
    if (door.TimeLimitKnown && (door.TimeLeftMinutes < 0 || door.TimeLeftMinutes > 90)) std::abort();
    if (door.Irq > 15) std::abort();
  }
  return 0;
}
