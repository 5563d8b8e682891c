/*
 * Opens a Unix stream socket, connects it to a path and hands the descriptor to the caller, who
 * must close it.
 */
#include "reelview/view_connect.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace reelhouse::reelview {

int ConnectToView(const std::string& path, ViewBlocking blocking) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too: the copy below takes the ending NUL along.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int type = SOCK_STREAM | SOCK_CLOEXEC | (blocking == ViewBlocking::NonBlocking ? SOCK_NONBLOCK : 0);
  const int fd = socket(AF_UNIX, type, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, so connect's error is held across it.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace reelhouse::reelview
