#pragma once
// The current drive and directory. Under DOS they belong to the machine, so a
// child that changes directory leaves the change in force for its parent; here
// the process's working directory plus a small hand-over give the same effect.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::platform {

[[nodiscard]] char CurrentDrive();
// "C:\BBS" — the current drive and its current directory.
[[nodiscard]] std::string CurrentDosDir();

// Drive letter change alone; 15 when the drive is not mapped.
[[nodiscard]] std::uint16_t SetCurrentDrive(char drive);
// Changing directory on a path is change_directory.h's (it folds the path).

// Hand-over between parent and child programs.
//  - A parent calls ChildEnvironment() to get the extra environment entries for
//    a child it starts (the state the child inherits and the file it reports
//    back into), then AdoptChildDirectory() after the child has ended.
//  - A child calls PublishDirectoryToParent() as it ends (our programs do it in
//    their exit path); it does nothing when no parent asked.
[[nodiscard]] std::vector<std::string> ChildEnvironment();
void AdoptChildDirectory();
void PublishDirectoryToParent();
// Takes the inherited state (current drive, per-drive directories) at start-up.
void InheritDirectoryState();

// For the DOS units above.
namespace internal {

// The drive's current directory, as the host spells its folders.
[[nodiscard]] std::vector<std::string> DriveDirParts(char drive);
// The drive's current directory becomes the folder at hostPath (parts as the
// host spells them); the process moves there when the drive is current.
[[nodiscard]] std::uint16_t EnterDirectory(char drive, const std::string& hostPath,
                                           const std::vector<std::string>& parts);
// The state taken again from the working directory (the drive map changed).
void ResetDirectoryState();

}  // namespace internal

}  // namespace reelhouse::platform
