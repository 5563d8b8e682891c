#pragma once
// What the other end of a line sent: the test's side of a pipe, socket or
// pseudo-terminal, read without hanging the test when less comes.

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace reelhouse::testing_support {

// Reads until count bytes came or nothing more comes for two seconds.
inline std::string ReadUpTo(int fd, std::size_t count) {
  std::string out;
  char buffer[65536];
  while (out.size() < count) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 2000) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace reelhouse::testing_support
