#pragma once
// The door's command line: drop-file options, the serial port, local
// operation, a time cap and a few stored-only values, then the link.

#include <cstddef>
#include <string>
#include <vector>

namespace reelhouse::door {

// Arguments are taken at most this long.
inline constexpr std::size_t kMaxArgumentLength = 255;

// Walks the arguments in order, reads the drop file, settles local or remote
// operation and the time, and opens the link. Returns only when the runtime is
// ready; every error ends the program through AbortDoor.
void ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace reelhouse::door
