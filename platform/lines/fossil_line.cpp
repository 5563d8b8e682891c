/*
 * Moves bytes over open descriptors without waiting, and builds the strings that name a line for a
 * child. Adopt sorts the descriptors once, and Write and Read follow that choice: a socket uses
 * per-call flags, a non-blocking descriptor is used directly, and anything else is polled with a
 * zero timeout first. CloseOwn closes only what was opened here, not the adopted descriptors.
 */
#include "platform/lines/fossil_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/host/caller_output.h"

namespace reelhouse::platform {

std::string HandOverOnDescriptor(int fd, std::string_view kindName) {
  // Descriptor 5 with kind raw gives fd:5:raw.
  return "fd:" + std::to_string(fd) + ":" + std::string(kindName);
}

std::string HandOverOnStandardInput(std::string_view kindName) { return "stdio:" + std::string(kindName); }

namespace {

bool IsSocketFd(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

// An interrupted call counts as nothing now; the caller asks again.
bool Again() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// A non-blocking descriptor for fd: fd itself when it is so already; for a
// terminal or pipe, the same device opened again (own); otherwise -1. A
// regular file is never opened again: its offset would start afresh.
int NonBlocking(int fd, int access, bool& own) {
  own = false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_NONBLOCK) != 0) return fd;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return -1;
  // Opening through /proc makes a new file description; setting O_NONBLOCK on fd itself would show
  // in every descriptor that shares it.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int again = open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (again < 0) return -1;
  struct stat same {};
  // Keeps the new descriptor only if it reached the same device and inode as fd.
  if (fstat(again, &same) != 0 || same.st_rdev != st.st_rdev || same.st_ino != st.st_ino) {
    close(again);
    return -1;
  }
  own = true;
  return again;
}

}  // namespace

void DescriptorLine::Adopt(int readFd, int writeFd) {
  readFd_ = readFd;
  writeFd_ = writeFd;
  usable_ = readFd >= 0 && fcntl(readFd, F_GETFD) >= 0;
  if (!usable_) return;
  socket_ = IsSocketFd(readFd);
  if (socket_) {
    const int one = 1;
    // The result is ignored: a socket that is not TCP refuses the option and is still used.
    setsockopt(readFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return;
  }
  ioRead_ = NonBlocking(readFd, O_RDONLY, ownRead_);
  ioWrite_ = NonBlocking(writeFd, O_WRONLY, ownWrite_);
  terminal_ = isatty(writeFd) != 0;
}

void DescriptorLine::CloseOwn() {
  // Without the own flag, ioRead_ may be the adopted descriptor itself. Clearing the flags makes a
  // second call harmless.
  if (ownRead_) close(ioRead_);
  if (ownWrite_) close(ioWrite_);
  ownRead_ = ownWrite_ = false;
  ioRead_ = ioWrite_ = -1;
}

long DescriptorLine::Write(const char* data, std::size_t size) {
  ssize_t n = 0;
  if (socket_) {
    n = send(writeFd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  } else if (ioWrite_ >= 0) {
    n = write(ioWrite_, data, std::min<std::size_t>(size, 4096));
  } else {
    pollfd out{writeFd_, POLLOUT, 0};
    // With no room, errno is set by hand so that Again() below turns the -1 into 0.
    n = poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0
            ? write(writeFd_, data, std::min<std::size_t>(size, 4096))
            : (errno = EAGAIN, -1);
    // Without this check, a dead line that never reports room would look merely full.
    if ((out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && n < 0) return -1;
  }
  if (n > 0) {
    if (terminal_) NoteCallerOutput();
    return n;
  }
  if (n < 0 && Again()) return 0;
  // A count of 0 ends here too, so size must be above 0.
  return -1;  // EPIPE, ECONNRESET, EIO: the caller's side is gone
}

long DescriptorLine::Read(char* buffer, std::size_t size) {
  if (socket_) {
    // A socket is asked without waiting as it is: no poll first.
    const ssize_t n = recv(readFd_, buffer, size, MSG_DONTWAIT);
    if (n < 0 && Again()) return 0;
    // A receive of 0 bytes means the other side closed, so it becomes -1 and not 0, which would
    // mean nothing yet.
    return n <= 0 ? -1 : n;
  }
  if (ioRead_ >= 0) {
    const ssize_t n = read(ioRead_, buffer, size);
    if (n < 0 && Again()) return 0;
    return n <= 0 ? -1 : n;
  }
  pollfd in{readFd_, POLLIN, 0};
  if (poll(&in, 1, 0) != 1) return 0;
  // POLLIN comes first, so bytes that arrived before a hang-up are still read.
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
