#pragma once
// Writes all of a buffer to a descriptor, waiting out a full non-blocking
// line and interrupted calls; false on any other failure.

#include <string_view>

namespace reelhouse::platform {

[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);

}  // namespace reelhouse::platform
