#pragma once
// DOS files with access and sharing modes. The mode byte is DOS's: bits 0-2
// access (0 read, 1 write, 2 read-write), bits 4-6 sharing (0 compatibility,
// 1 deny all, 2 deny write, 3 deny read, 4 deny none). Sharing is enforced
// among our programs with open-file-description locks, so an open that DOS
// would refuse fails with 5 (access denied).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/file_stamp.h"

namespace reelhouse::platform {

inline constexpr std::uint8_t kModeReadDenyNone = 0x40;
inline constexpr std::uint8_t kModeWriteDenyWrite = 0x21;
inline constexpr std::uint8_t kModeWriteExclusive = 0x11;
inline constexpr std::uint8_t kModeReadWrite = 0x02;  // the language's default file mode
inline constexpr std::uint8_t kModeReadOnly = 0x00;

class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;

  // Opens an existing file.
  [[nodiscard]] std::uint16_t Open(std::string_view dosName, std::uint8_t fileMode = kModeReadWrite);
  // Creates the file (or truncates it) and opens it with the given mode.
  [[nodiscard]] std::uint16_t Create(std::string_view dosName, std::uint8_t fileMode = kModeReadWrite);
  // Opens for appending, creating nothing.
  [[nodiscard]] std::uint16_t OpenAppend(std::string_view dosName, std::uint8_t fileMode);

  // Reads up to n bytes; *got says how many came.
  [[nodiscard]] std::uint16_t Read(void* buffer, std::size_t n, std::size_t* got);
  // Reads exactly n bytes or fails with 100.
  [[nodiscard]] std::uint16_t ReadExact(void* buffer, std::size_t n);
  // Reads up to n bytes at offset, leaving the file's position where it is.
  [[nodiscard]] std::uint16_t ReadAt(std::int64_t offset, void* buffer, std::size_t n,
                                     std::size_t* got) const;
  // Writes n bytes or fails (101 for a short write).
  [[nodiscard]] std::uint16_t Write(const void* buffer, std::size_t n);
  [[nodiscard]] std::uint16_t Seek(std::int64_t offset);
  [[nodiscard]] std::uint16_t Position(std::int64_t* offset) const;
  [[nodiscard]] std::uint16_t Size(std::int64_t* size) const;
  [[nodiscard]] std::uint16_t Stamp(FileStamp* stamp) const;
  // Whether the host path it was opened by still names this very file: a
  // stat of each, with no search of folders and no sharing check.
  [[nodiscard]] bool StillNamed() const;
  // The whole file from its start.
  [[nodiscard]] std::uint16_t ReadAll(std::string* bytes);
  [[nodiscard]] std::uint16_t Truncate();
  [[nodiscard]] std::uint16_t Close();

  // Holds a blocking write lock on a byte range until UnlockRange or close
  // (among processes: open-file-description locks).
  [[nodiscard]] std::uint16_t LockRange(std::int64_t offset, std::int64_t length);
  [[nodiscard]] std::uint16_t UnlockRange(std::int64_t offset, std::int64_t length);

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] const std::string& HostPath() const { return hostPath_; }
  [[nodiscard]] int Descriptor() const { return fd_; }

 private:
  [[nodiscard]] std::uint16_t OpenHost(std::string_view dosName, std::uint8_t fileMode, int flags);
  int fd_ = -1;
  int lockFd_ = -1;  // a readable twin of a write-only fd_, to carry the sharing marks
  std::string hostPath_;
};

// Erase a file by its DOS name.
[[nodiscard]] std::uint16_t DosErase(std::string_view dosName);

}  // namespace reelhouse::platform
