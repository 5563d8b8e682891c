#pragma once
// Connecting to a door's view socket, for reelview and for reelweb: whose
// door may be shown is each program's own check, made after this.

#include <string>

namespace reelhouse::reelview {

enum class ViewBlocking { Blocking, NonBlocking };

// A connected descriptor (close-on-exec), or -1 with errno: ENAMETOOLONG for
// a path a Unix socket cannot hold, else what socket or connect said.
[[nodiscard]] int ConnectToView(const std::string& path, ViewBlocking blocking);

}  // namespace reelhouse::reelview
