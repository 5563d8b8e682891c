#include "platform/dos/dos_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_path.h"

namespace reelhouse::platform {

namespace {

// Sharing is recorded as shared locks on marker bytes far beyond any real
// data, one byte per fact: this open reads, writes, denies reading, denies
// writing. Record locks (LockRange) stay below kMarkerBase.
constexpr std::int64_t kMarkerBase = std::int64_t{1} << 62;
constexpr std::int64_t kHasRead = kMarkerBase + 0;
constexpr std::int64_t kHasWrite = kMarkerBase + 1;
constexpr std::int64_t kDeniesRead = kMarkerBase + 2;
constexpr std::int64_t kDeniesWrite = kMarkerBase + 3;

struct ShareFacts {
  bool reads = false, writes = false, deniesRead = false, deniesWrite = false;
};

// Access 0/1/2, sharing 0-4; compatibility mode is treated as deny none, which
// is how our programs have always met each other.
bool DecodeMode(std::uint8_t fileMode, ShareFacts* facts) {
  const int access = fileMode & 0x07;
  const int sharing = (fileMode >> 4) & 0x07;
  if (access > 2 || sharing > 4) return false;
  facts->reads = access == 0 || access == 2;
  facts->writes = access == 1 || access == 2;
  facts->deniesRead = sharing == 1 || sharing == 3;
  facts->deniesWrite = sharing == 1 || sharing == 2;
  return true;
}

struct flock MarkerLock(short type, std::int64_t offset, std::int64_t length = 1) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

// True when another open of the file holds the marker.
bool HeldElsewhere(int fd, std::int64_t marker) {
  struct flock probe = MarkerLock(F_WRLCK, marker);
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

// A file system without open-file-description locks keeps the file usable,
// only unshared: sharing is a courtesy among our programs, not a gate to data.
void PlaceMarker(int fd, std::int64_t marker) {
  struct flock lock = MarkerLock(F_RDLCK, marker);
  (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

// Serialises check-and-mark among all opens of the file.
class Gate {
 public:
  explicit Gate(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~Gate() { ::flock(fd_, LOCK_UN); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

 private:
  int fd_;
};

std::uint16_t Share(int fd, const ShareFacts& mine, bool truncates) {
  Gate gate(fd);
  const bool refused = ((mine.reads && HeldElsewhere(fd, kDeniesRead)) ||
                        ((mine.writes || truncates) && HeldElsewhere(fd, kDeniesWrite)) ||
                        (mine.deniesRead && HeldElsewhere(fd, kHasRead)) ||
                        (mine.deniesWrite && HeldElsewhere(fd, kHasWrite)));
  if (refused) return kAccessDenied;
  const std::pair<bool, std::int64_t> marks[] = {{mine.reads, kHasRead},
                                                 {mine.writes, kHasWrite},
                                                 {mine.deniesRead, kDeniesRead},
                                                 {mine.deniesWrite, kDeniesWrite}};
  for (const auto& [wanted, marker] : marks) {
    if (wanted) PlaceMarker(fd, marker);
  }
  return kDosOk;
}

// ENOENT is "file not found" unless the folder it should be in is missing.
std::uint16_t ErrorForPath(int err, const std::string& hostPath) {
  if (err == ENOENT) {
    const std::size_t slash = hostPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : hostPath.substr(0, slash);
    if (!IsFolder(folder)) return kPathNotFound;
  }
  return DosErrorFromErrno(err);
}

// On a handle that is open, a bad descriptor means the access mode forbids it.
std::uint16_t TransferError(int err) {
  return err == EBADF ? std::uint16_t{kAccessDenied} : DosErrorFromErrno(err);
}

}  // namespace

DosFile::~DosFile() { (void)Close(); }

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      lockFd_(std::exchange(other.lockFd_, -1)),
      hostPath_(std::move(other.hostPath_)) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
    lockFd_ = std::exchange(other.lockFd_, -1);
    hostPath_ = std::move(other.hostPath_);
  }
  return *this;
}

std::uint16_t DosFile::Open(std::string_view dosName, std::uint8_t fileMode) {
  return OpenHost(dosName, fileMode, 0);
}

std::uint16_t DosFile::Create(std::string_view dosName, std::uint8_t fileMode) {
  return OpenHost(dosName, fileMode, O_CREAT | O_TRUNC);
}

std::uint16_t DosFile::OpenAppend(std::string_view dosName, std::uint8_t fileMode) {
  return OpenHost(dosName, fileMode, O_APPEND);
}

std::uint16_t DosFile::OpenHost(std::string_view dosName, std::uint8_t fileMode, int flags) {
  if (IsOpen()) (void)Close();
  ShareFacts mine;
  if (!DecodeMode(fileMode, &mine)) return kInvalidAccess;
  if (dosName.empty()) return kFileNotFound;
  const ResolvedPath resolved = ResolveDosPath(dosName);
  if (resolved.error != 0) return resolved.error;
  const std::string& host = resolved.hostPath;

  const int access = mine.reads && mine.writes ? O_RDWR : mine.writes ? O_WRONLY : O_RDONLY;
  const bool creates = (flags & O_CREAT) != 0;
  // Truncation waits until sharing has allowed the open.
  const int fd = ::open(host.c_str(), access | (creates ? O_CREAT : 0) | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorForPath(errno, host);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // A folder is not a file: DOS refuses it with access denied.
    ::close(fd);
    return kAccessDenied;
  }
  int lockFd = -1;
  int markerFd = fd;
  if (!mine.reads) {
    // Read locks need a readable descriptor; a file we may not read at all
    // goes without sharing marks.
    lockFd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    markerFd = lockFd;
  }
  const auto fail = [&](std::uint16_t error) {
    if (lockFd >= 0) ::close(lockFd);
    ::close(fd);
    return error;
  };
  if (markerFd >= 0) {
    const bool truncates = (flags & O_TRUNC) != 0;
    const std::uint16_t error = Share(markerFd, mine, truncates);
    // Creating over a file another open holds is DOS's sharing violation,
    // which the run time reports as 163 rather than as a refused open.
    if (error == kAccessDenied && truncates) return fail(kSharingBufferInUse);
    if (error != kDosOk) return fail(error);
  }
  if ((flags & O_TRUNC) != 0) {
    const int result = mine.writes ? ::ftruncate(fd, 0) : ::truncate(host.c_str(), 0);
    if (result != 0) return fail(DosErrorFromErrno(errno));
  }
  if ((flags & O_APPEND) != 0 && ::lseek(fd, 0, SEEK_END) < 0) return fail(DosErrorFromErrno(errno));
  fd_ = fd;
  lockFd_ = lockFd;
  hostPath_ = host;
  return kDosOk;
}

std::uint16_t DosFile::Read(void* buffer, std::size_t n, std::size_t* got) {
  *got = 0;
  if (!IsOpen()) return kFileNotOpen;
  auto* bytes = static_cast<char*>(buffer);
  while (*got < n) {
    const ssize_t count = ::read(fd_, bytes + *got, n - *got);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return TransferError(errno);
    if (count == 0) break;
    *got += static_cast<std::size_t>(count);
  }
  return kDosOk;
}

std::uint16_t DosFile::ReadAt(std::int64_t offset, void* buffer, std::size_t n, std::size_t* got) const {
  *got = 0;
  if (!IsOpen()) return kFileNotOpen;
  auto* bytes = static_cast<char*>(buffer);
  while (*got < n) {
    const ssize_t count = ::pread(fd_, bytes + *got, n - *got, offset + static_cast<std::int64_t>(*got));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return TransferError(errno);
    if (count == 0) break;
    *got += static_cast<std::size_t>(count);
  }
  return kDosOk;
}

std::uint16_t DosFile::ReadExact(void* buffer, std::size_t n) {
  std::size_t got = 0;
  const std::uint16_t error = Read(buffer, n, &got);
  if (error != kDosOk) return error;
  return got == n ? kDosOk : kReadPastEnd;
}

std::uint16_t DosFile::Write(const void* buffer, std::size_t n) {
  if (!IsOpen()) return kFileNotOpen;
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t count = ::write(fd_, bytes + done, n - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EBADF) return kAccessDenied;
    // A full disk or a failing device leaves the record short.
    if (count <= 0) return kWriteFailed;
    done += static_cast<std::size_t>(count);
  }
  return kDosOk;
}

std::uint16_t DosFile::Seek(std::int64_t offset) {
  if (!IsOpen()) return kFileNotOpen;
  if (::lseek(fd_, offset, SEEK_SET) < 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

std::uint16_t DosFile::Position(std::int64_t* offset) const {
  if (!IsOpen()) return kFileNotOpen;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return DosErrorFromErrno(errno);
  *offset = at;
  return kDosOk;
}

std::uint16_t DosFile::Size(std::int64_t* size) const {
  if (!IsOpen()) return kFileNotOpen;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return DosErrorFromErrno(errno);
  *size = st.st_size;
  return kDosOk;
}

std::uint16_t DosFile::Stamp(FileStamp* stamp) const {
  if (!IsOpen()) return kFileNotOpen;
  return StampOf(fd_, stamp);
}

bool DosFile::StillNamed() const {
  struct stat open {};
  struct stat named {};
  return IsOpen() && ::fstat(fd_, &open) == 0 && ::stat(hostPath_.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::uint16_t DosFile::ReadAll(std::string* bytes) {
  bytes->clear();
  std::uint16_t error = Seek(0);
  if (error != kDosOk) return error;
  char chunk[8192];
  for (;;) {
    std::size_t got = 0;
    error = Read(chunk, sizeof chunk, &got);
    if (error != kDosOk) return error;
    bytes->append(chunk, got);
    if (got < sizeof chunk) return kDosOk;
  }
}

// Cuts the file at the current position, as the run time's Truncate does.
std::uint16_t DosFile::Truncate() {
  std::int64_t at = 0;
  const std::uint16_t error = Position(&at);
  if (error != kDosOk) return error;
  if (::ftruncate(fd_, at) != 0) return TransferError(errno);
  return kDosOk;
}

std::uint16_t DosFile::Close() {
  if (!IsOpen()) return kFileNotOpen;
  // Closing the descriptors drops the sharing marks and record locks with them.
  if (lockFd_ >= 0) ::close(lockFd_);
  const int result = ::close(fd_);
  const int err = errno;
  fd_ = -1;
  lockFd_ = -1;
  hostPath_.clear();
  return result == 0 ? std::uint16_t{kDosOk} : DosErrorFromErrno(err);
}

std::uint16_t DosFile::LockRange(std::int64_t offset, std::int64_t length) {
  if (!IsOpen()) return kFileNotOpen;
  // A record lock must be a real range that stays clear of the sharing marks.
  if (offset < 0 || length <= 0 || offset > kMarkerBase - length) return kInvalidFunction;
  struct flock lock = MarkerLock(F_WRLCK, offset, length);
  while (::fcntl(fd_, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return errno == EBADF ? std::uint16_t{kAccessDenied} : DosErrorFromErrno(errno);
  }
  return kDosOk;
}

std::uint16_t DosFile::UnlockRange(std::int64_t offset, std::int64_t length) {
  if (!IsOpen()) return kFileNotOpen;
  if (offset < 0 || length <= 0 || offset > kMarkerBase - length) return kInvalidFunction;
  struct flock lock = MarkerLock(F_UNLCK, offset, length);
  if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

std::uint16_t DosErase(std::string_view dosName) {
  if (dosName.empty()) return kFileNotFound;
  const ResolvedPath resolved = ResolveDosPath(dosName);
  if (resolved.error != 0) return resolved.error;
  struct stat st {};
  if (::lstat(resolved.hostPath.c_str(), &st) != 0) return ErrorForPath(errno, resolved.hostPath);
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  if (::unlink(resolved.hostPath.c_str()) != 0) return ErrorForPath(errno, resolved.hostPath);
  return kDosOk;
}

}  // namespace reelhouse::platform
