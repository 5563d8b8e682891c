#pragma once
// Six numbered texts that name the door's own files and identity: the
// installation document, the hall-of-fame files, the log of abnormal ends,
// the program's name and its version. They live in the runtime's record
// (runtime_state.h), so a fresh record has the built-in defaults.

#include <cstdint>
#include <string_view>

#include "common/pstring.h"

namespace reelhouse::door {

[[nodiscard]] PString<79> InfoFileName();        // slot 1
[[nodiscard]] PString<79> HallOfFameTextName();  // slot 2
[[nodiscard]] PString<79> HallOfFameDataName();  // slot 3
[[nodiscard]] PString<79> LogFileName();         // slot 4
[[nodiscard]] PString<79> ProgramName();         // slot 5
[[nodiscard]] PString<79> VersionText();         // slot 6

// Slot 1-6 := value (cut to 79); any other slot number is ignored.
void SetFileNameSlot(std::uint8_t slot, std::string_view value);

// Start-up step: DRLLOG may move the log to another directory or file.
void LocateLog();

// Appends the directory separator unless the text already ends in one or in a
// drive colon. Host paths (beginning with "/") get "/" so they stay host paths.
void AppendDirSeparator(PString<255>& path);

}  // namespace reelhouse::door
