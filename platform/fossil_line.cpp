/*
 * Moves bytes over a pair of descriptors, with socket calls or with poll, read and write, as Adopt
 * found the line to be. Adopt comes first, since it sets the descriptors and the socket flag that
 * the other methods go by. Read and Write answer alike: a positive count, 0 for nothing possible
 * now, -1 for a line that is gone.
 */
#include "platform/fossil_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace reelhouse::platform {

namespace {

bool IsSocketFd(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

bool Again() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

void DescriptorLine::Adopt(int readFd, int writeFd) {
  readFd_ = readFd;
  writeFd_ = writeFd;
  usable_ = readFd >= 0 && fcntl(readFd, F_GETFD) >= 0;
  if (!usable_) return;
  socket_ = IsSocketFd(readFd);
  if (socket_) {
    const int one = 1;
    setsockopt(readFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

long DescriptorLine::Write(const char* data, std::size_t size) {
  ssize_t n = 0;
  if (socket_) {
    n = send(writeFd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  } else {
    // At most 4096 bytes go out per call here, so 10000 need at least three and the count returned
    // can fall short of size.
    pollfd out{writeFd_, POLLOUT, 0};
    n = poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0
            ? write(writeFd_, data, std::min<std::size_t>(size, 4096))
            : (errno = EAGAIN, -1);
    // On a hang-up errno still holds the EAGAIN set above, which would pass for a full line and
    // return 0.
    if ((out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && n < 0) return -1;
  }
  if (n > 0) return n;
  if (n < 0 && Again()) return 0;
  return -1;  // EPIPE, ECONNRESET, EIO: the caller's side is gone
}

long DescriptorLine::Read(char* buffer, std::size_t size) {
  if (socket_) {
    // A socket is asked without waiting as it is: no poll first.
    const ssize_t n = recv(readFd_, buffer, size, MSG_DONTWAIT);
    if (n < 0 && Again()) return 0;
    return n <= 0 ? -1 : n;
  }
  pollfd in{readFd_, POLLIN, 0};
  if (poll(&in, 1, 0) != 1) return 0;
  // POLLIN counts before a hang-up, so bytes that came in ahead of it are still read.
  if ((in.revents & POLLIN) == 0) return (in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? -1 : 0;
  const ssize_t n = read(readFd_, buffer, size);
  if (n < 0 && Again()) return 0;
  return n <= 0 ? -1 : n;
}

void DescriptorLine::ShutDownSocket() const {
  if (socket_) shutdown(readFd_, SHUT_RDWR);
}

int DescriptorLine::KeepAcrossExec() const {
  const int flags = fcntl(readFd_, F_GETFD);
  if (flags >= 0) fcntl(readFd_, F_SETFD, flags & ~FD_CLOEXEC);
  return readFd_;
}

}  // namespace reelhouse::platform
