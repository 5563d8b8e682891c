#pragma once
// The restored copy must not outlive a door that is killed (kill -9) or
// crashes while it lies in the download folder: no exit step runs then. So
// the door notes the copy in a small file in its home folder before each
// restore and takes the note away with the copy; the next door on the node
// erases the copy a note names, and that file alone. A crash erases the copy
// itself where the handler can (a plain unlink of a path prepared before).

#include <string_view>

namespace reelhouse::door {

// The note's name in the door's home folder.
inline constexpr std::string_view kRestoredCopyNoteName = "RESTORED.$$$";

// At start, with the node's folders held and the home folder current: the
// copy a killed predecessor noted is erased when it lies directly in the
// download folder (a DOS path) and is no folder itself; then the note goes.
void EraseCopyOfKilledDoor(std::string_view downloadDir);

// Before the restore: the copy (a DOS path) is noted.
void NoteRestoredCopy(std::string_view dosPath);
// After the restore: the copy as it now exists is noted again, and a crash
// from now on erases it.
void ArmRestoredCopy(std::string_view dosPath);
// The copy is gone (or never came): the note goes, and a crash leaves the
// download folder alone.
void ForgetRestoredCopy();

}  // namespace reelhouse::door
