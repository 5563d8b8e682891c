#pragma once
// What a file's inode says about its bytes, so that a reader can keep what it
// read of a file and know when another program has changed it since.

#include <cstdint>

namespace reelhouse::platform {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // since the epoch
  std::int64_t changedNs = 0;   // the inode's change time: no program can set it back
  // Times given by this machine's kernel; a network file system's come from
  // its server's clock, which nothing here can compare with.
  bool localTimes = true;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of an open file (a DOS error number, 0 when taken).
[[nodiscard]] std::uint16_t StampOf(int fd, FileStamp* stamp);

// The clock the kernel stamps files with, read before a file is read.
[[nodiscard]] std::int64_t StampClockNs();

// Whether a stamp taken before reading the file, and found again after, says
// for sure that what was read is the file's content for as long as the stamp
// stays the same. A write at or after readBeganNs gets a change time at or
// after it, so a change time before it can only stay while nothing writes.
// A file system that keeps whole seconds (FAT keeps two) may stamp a later
// write like an earlier one: there the change must be two seconds older.
[[nodiscard]] bool StampSettled(const FileStamp& stamp, std::int64_t readBeganNs);

}  // namespace reelhouse::platform
