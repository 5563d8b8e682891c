#include "platform/dos/file_stamp.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <ctime>

#include "platform/dos/dos_error.h"

namespace reelhouse::platform {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t Ns(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNsPerSecond + time.tv_nsec;
}

// File systems whose times come from another machine (or from a user-space
// server that may keep them as it likes).
bool RemoteTimes(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFUL) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x5346414FUL:  // AFS
      return true;
    default:
      return false;
  }
}

}  // namespace

std::uint16_t StampOf(int fd, FileStamp* stamp) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return DosErrorFromErrno(errno);
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return DosErrorFromErrno(errno);
  stamp->device = st.st_dev;
  stamp->inode = st.st_ino;
  stamp->size = st.st_size;
  stamp->modifiedNs = Ns(st.st_mtim);
  stamp->changedNs = Ns(st.st_ctim);
  stamp->localTimes = !RemoteTimes(fs.f_type);
  return kDosOk;
}

std::int64_t StampClockNs() {
  // The coarse clock is the one the kernel takes file times from; a finer
  // reading could lie ahead of the time a write in the same tick is given.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Ns(now);
}

bool StampSettled(const FileStamp& stamp, std::int64_t readBeganNs) {
  if (!stamp.localTimes) return false;
  const bool wholeSeconds = stamp.changedNs % kNsPerSecond == 0 && stamp.modifiedNs % kNsPerSecond == 0;
  const std::int64_t step = wholeSeconds ? 2 * kNsPerSecond : 0;
  return stamp.changedNs + step < readBeganNs;
}

}  // namespace reelhouse::platform
