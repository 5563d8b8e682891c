#pragma once
// Which taped names can be catalogued: the door's search compares the name a
// caller types with the catalogue's exactly, and the tape program restores a
// member by its name into the download folder, so only a plain DOS 8.3 name
// serves.

#include <string>
#include <string_view>

namespace reelhouse::listedit {

// A DOS file name: 1 to 8 characters, optionally a dot and 1 to 3 more, of
// letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~; not a device name
// (CON, NUL, COM1 ...). Either case.
[[nodiscard]] bool IsDosFileName(std::string_view name);

// Why a member's stored path cannot be catalogued, or empty when it can; on
// success *dosName is the name upper-cased. A leading "./" is not a folder.
[[nodiscard]] std::string MemberNameProblem(std::string_view storedPath, std::string* dosName);

}  // namespace reelhouse::listedit
