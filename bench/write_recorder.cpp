// Preloaded into the door for one untimed session: every write that reaches
// the caller's line (and, when named, the sysop's terminal) is appended to a
// file, so a baseline can later put the same bytes on the same kind of line
// (and terminal) in the same write sizes and the same order.
//
//   REELHOUSE_RECORD_FILE    where the writes go: a 4-byte length, then the
//                            bytes; the length's top bit marks the sysop's terminal
//   REELHOUSE_RECORD_LINE    the line: a terminal's path, or "socket" for any socket
//   REELHOUSE_RECORD_MIRROR  the sysop's terminal's path (optional)
//
// Only what the kernel took is recorded (a short write's first part). The
// record is one extra write to a file per line write, so the door's own
// timing, and with it how much its transmitter gathers into one write,
// stays close to that of an untraced door (strace stops it twice a call).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Kind : signed char { kUnknown = 0, kLine = 1, kMirror = 2, kOther = 3 };
constexpr std::uint32_t kMirrorBit = 0x80000000u;
constexpr int kFds = 1024;
std::atomic<signed char> kinds[kFds];
std::atomic<int> recordFd{-2};

using WriteFn = ssize_t (*)(int, const void*, size_t);
using SendFn = ssize_t (*)(int, const void*, size_t, int);
using SendToFn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
using CloseFn = int (*)(int);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int RecordFd() {
  int fd = recordFd.load();
  if (fd != -2) return fd;
  const char* path = std::getenv("REELHOUSE_RECORD_FILE");
  fd = path != nullptr ? static_cast<int>(syscall(SYS_openat, AT_FDCWD, path,
                                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600))
                       : -1;
  int expected = -2;
  if (!recordFd.compare_exchange_strong(expected, fd) && fd >= 0) {
    syscall(SYS_close, fd);
    fd = expected;
  }
  return fd;
}

bool Names(const char* path, const char* terminal) {
  return terminal != nullptr && std::strcmp(path, terminal) == 0;
}

Kind KindOf(int fd) {
  if (fd < 0 || fd >= kFds || fd == recordFd.load()) return kOther;
  signed char kind = kinds[fd].load(std::memory_order_relaxed);
  if (kind == kUnknown) {
    const char* line = std::getenv("REELHOUSE_RECORD_LINE");
    const char* mirror = std::getenv("REELHOUSE_RECORD_MIRROR");
    struct stat status {};
    kind = kOther;
    if (line != nullptr && fstat(fd, &status) == 0) {
      if (std::strcmp(line, "socket") == 0 && S_ISSOCK(status.st_mode)) kind = kLine;
      if (S_ISCHR(status.st_mode)) {
        char proc[32], path[256];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(proc, path, sizeof path - 1);
        path[n > 0 ? n : 0] = '\0';
        if (n > 0 && Names(path, line)) kind = kLine;
        if (n > 0 && Names(path, mirror)) kind = kMirror;
      }
    }
    kinds[fd].store(kind, std::memory_order_relaxed);
  }
  return static_cast<Kind>(kind);
}

void Record(int fd, const void* data, ssize_t written) {
  if (written <= 0) return;
  const Kind kind = KindOf(fd);
  if (kind != kLine && kind != kMirror) return;
  const int out = RecordFd();
  if (out < 0) return;
  const int saved = errno;
  std::uint32_t length = static_cast<std::uint32_t>(written) | (kind == kMirror ? kMirrorBit : 0);
  iovec parts[2] = {{&length, sizeof length}, {const_cast<void*>(data), static_cast<std::size_t>(written)}};
  // One append a write, so the writer threads' records never interleave.
  syscall(SYS_writev, out, parts, 2);
  errno = saved;
}

void Forget(int fd) {
  if (fd >= 0 && fd < kFds) kinds[fd].store(kUnknown, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static const WriteFn real = Next<WriteFn>("write");
  const ssize_t n = real(fd, data, size);
  Record(fd, data, n);
  return n;
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
  static const SendFn real = Next<SendFn>("send");
  const ssize_t n = real(fd, data, size, flags);
  Record(fd, data, n);
  return n;
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t length) {
  static const SendToFn real = Next<SendToFn>("sendto");
  const ssize_t n = real(fd, data, size, flags, to, length);
  Record(fd, data, n);
  return n;
}

int close(int fd) {
  static const CloseFn real = Next<CloseFn>("close");
  Forget(fd);
  return real(fd);
}

int dup2(int from, int to) {
  static const Dup2Fn real = Next<Dup2Fn>("dup2");
  Forget(to);
  return real(from, to);
}

int dup3(int from, int to, int flags) {
  static const Dup3Fn real = Next<Dup3Fn>("dup3");
  Forget(to);
  return real(from, to, flags);
}
}
