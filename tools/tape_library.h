#pragma once
// Tape volumes are tar archives. The tape library (REELHOUSE_TAPES) is either
// a folder holding one archive per volume, named by the volume in any case,
// with or without ".tar", or a tape device (or a single archive file) that is
// read and written as one tar stream, whatever volume is asked for.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos_error.h"

namespace reelhouse::tools {

// Exit codes of the tape program: the DOS error numbers, 1 for bad arguments.
inline constexpr int kTapeOk = 0;
inline constexpr int kTapeBadArguments = 1;
inline constexpr int kTapeNotFound = platform::kFileNotFound;      // volume or file
inline constexpr int kTapePathNotFound = platform::kPathNotFound;  // library or destination
inline constexpr int kTapeExists = platform::kAccessDenied;        // the copy exists and /O was not given
inline constexpr int kTapeReadFailed = platform::kDiskReadError;
inline constexpr int kTapeWriteFailed = platform::kWriteFailed;

struct TapeResult {
  int code = kTapeOk;
  std::string message;  // what went wrong, or what was done
};

// Where the volume is read from: a host path of the archive or the device.
struct VolumeLocation {
  int code = kTapeOk;
  std::string message;
  std::string path;
  bool stream = false;  // the library is one device or file
};

[[nodiscard]] VolumeLocation LocateVolume(const std::string& library, const std::string& volume,
                                          bool forWriting);

// Restores the first regular member whose base name equals fileName (in any
// case) into the destination folder under fileName, streaming it and
// skipping the members before it. The copy is written beside its place and
// renamed in, so a failed restore leaves no half file.
[[nodiscard]] TapeResult RestoreFromVolume(const std::string& volumePath, const std::string& fileName,
                                           const std::string& destination, bool overwrite);

// Writes the named files (DOS or host paths; wildcards in the last name; a
// folder means its files) as a new volume, each under its base name. A
// relative name is first looked for in startFolder, the host folder the
// program was started in, which lies outside every drive on a sysop's shell.
[[nodiscard]] TapeResult BackupToVolume(const std::string& volumePath, const std::vector<std::string>& files,
                                        bool stream, const std::string& startFolder);

// One line per regular member: its name and its size.
[[nodiscard]] TapeResult ListVolume(const std::string& volumePath, std::FILE* out);

// The whole program: arguments as main() got them.
int TapeMain(int argc, char** argv);

}  // namespace reelhouse::tools
