#include "platform/dos/dos_error.h"

#include <cerrno>

namespace reelhouse::platform {

namespace {

struct ErrnoRow {
  int err;
  std::uint16_t dos;
};

// errno -> DOS number. Lock conflicts (EAGAIN from a non-blocking lock) are
// access denied, as a sharing conflict is under DOS. A full disk reads as 39
// here; DosFile::Write reports a short or failed write as 101 itself.
constexpr ErrnoRow kErrnoTable[] = {
    {0, kDosOk},
    {ENOENT, kFileNotFound},
    {ENOTDIR, kPathNotFound},
    {ENAMETOOLONG, kPathNotFound},
    {ELOOP, kPathNotFound},
    {EMFILE, kTooManyOpenFiles},
    {ENFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EROFS, kAccessDenied},
    {EISDIR, kAccessDenied},
    {EEXIST, kAccessDenied},
    {ETXTBSY, kAccessDenied},
    {EBUSY, kAccessDenied},
    {ENOTEMPTY, kAccessDenied},
    {EAGAIN, kAccessDenied},
    {EDEADLK, kLockViolation},
    {ENOLCK, kLockViolation},
    {EBADF, kInvalidHandle},
    {ENOSPC, kDiskFull},
    {EDQUOT, kDiskFull},
    {EFBIG, kDiskFull},
    {EIO, kDiskReadError},
    {EINVAL, kInvalidFunction},
    {ENODEV, kInvalidDrive},
    {ENXIO, kInvalidDrive},
};

}  // namespace

std::uint16_t DosErrorFromErrno(int err) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.err == err) return row.dos;
  }
  // Anything DOS had no word for is refused access, the answer DOS gave most.
  return kAccessDenied;
}

}  // namespace reelhouse::platform
