#pragma once
// The member name a caller types for deletion from an archive goes onto an
// archiver's command line, so only a DOS file-name pattern is let through:
// letters, digits, the DOS file-name punctuation ! # $ % ' ( ) - @ ^ _ ` { } ~,
// the wildcards * and ?, dots, and "\" between names inside the archive.
// Refused: blanks, | < > &, a leading - or /, "..", a drive letter, an empty
// name, a name part that is only "." and any other byte.

#include <string_view>

namespace reelhouse {

[[nodiscard]] bool IsSafeMemberName(std::string_view name);

}  // namespace reelhouse
