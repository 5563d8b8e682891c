#pragma once
// The DOS error numbers are the system's error numbers: every file and
// directory operation of the platform reports one of these (0 = success).

#include <cstdint>

namespace reelhouse::platform {

enum DosError : std::uint16_t {
  kDosOk = 0,
  kInvalidFunction = 1,  // a request DOS cannot make sense of (a bad offset or mode)
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidAccess = 12,  // a mode byte with an unknown access or sharing code
  kInvalidDrive = 15,
  kDiskReadError = 30,
  kShareViolation = 32,
  kLockViolation = 33,
  kDiskFull = 39,
  kReadPastEnd = 100,  // the run time's "disk read error": a record read found too few bytes
  kWriteFailed = 101,  // the run time's "disk write error": a write wrote too few bytes
  kFileNotOpen = 103,
  kInvalidNumber = 106,
  kSharingBufferInUse = 163,  // "file in use elsewhere", as PathUsable sees it
};

// One table maps errno to the DOS number.
[[nodiscard]] std::uint16_t DosErrorFromErrno(int err);

}  // namespace reelhouse::platform
