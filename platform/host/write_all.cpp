/*
 * Loops over write, dropping what each call took, until nothing is left.
 */
#include "platform/host/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace reelhouse::platform {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The poll only paces the retry: its result is ignored and write decides again.
        pollfd ready{fd, POLLOUT, 0};
        (void)poll(&ready, 1, 100);
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace reelhouse::platform
