#pragma once
// The view sockets in REELHOUSE_VIEW's folder: one "<node>.view" a door, each
// opened as reelview opens it, and kept only when the door behind it runs as
// this user (root may watch every user's doors), checked by the socket's
// peer credentials, so nobody else's socket in the folder can pose as a node.

#include <sys/types.h>

#include <string>
#include <vector>

namespace reelhouse::reelweb {

struct ViewSocketFile {
  std::string id;  // the node: the file's name without ".view"
  std::string path;
};

// The "*.view" sockets in the folder, by name.
[[nodiscard]] std::vector<ViewSocketFile> ListViewSockets(const std::string& folder);

// Whether a door of this user may be shown to us.
[[nodiscard]] bool PeerAllowed(uid_t peer);

// A connected, non-blocking descriptor to the door, or -1 (with errno) when
// nobody listens there, we may not connect, or the listener is another
// user's (EPERM).
[[nodiscard]] int OpenViewSocket(const std::string& path);

}  // namespace reelhouse::reelweb
