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
// DOS change of directory on a path (CD / ChDir); a path with "X:" changes that
// drive's directory. 3 when the folder does not exist, 15 for an unmapped drive.
[[nodiscard]] std::uint16_t ChangeDirectory(std::string_view path);

// The rule the programs use to make a directory line current: an empty text
// changes nothing; when the second character is a colon the named drive first
// becomes current ("D:" alone changes the drive only); otherwise, or after the
// drive change, the whole text is made the current directory.
[[nodiscard]] std::uint16_t MakeDirectoryCurrent(std::string_view text);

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

}  // namespace reelhouse::platform
