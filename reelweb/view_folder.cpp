/*
 * Finds the view sockets in a folder and opens one after checking who serves it. Listing goes by
 * file name and type alone; ownership is checked in OpenViewSocket, once connected.
 */
#include "reelweb/view_folder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "reelview/view_connect.h"

namespace reelhouse::reelweb {

std::vector<ViewSocketFile> ListViewSockets(const std::string& folder) {
  std::vector<ViewSocketFile> found;
  std::error_code error;
  // A folder that cannot be opened gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // A file named just ".view" is skipped, since its id would be empty.
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".view") != 0) continue;
    std::error_code typeError;
    if (!entry.is_socket(typeError)) continue;
    found.push_back({name.substr(0, name.size() - 5), entry.path().string()});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return found;
}

bool PeerAllowed(uid_t peer) { return peer == geteuid() || geteuid() == 0; }

int OpenViewSocket(const std::string& path) {
  const int fd = reelview::ConnectToView(path, reelview::ViewBlocking::NonBlocking);
  if (fd < 0) return -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || !PeerAllowed(peer.uid)) {
    close(fd);
    // errno is set after close, which could change it. On success the caller owns the descriptor
    // and must close it.
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace reelhouse::reelweb
