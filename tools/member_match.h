#pragma once
// Matching the caller's DOS wildcard patterns against archive member names,
// ignoring case. A pattern without "\" names members by their base name
// wherever they sit; one with "\" names a whole path, name by name.

#include <string>
#include <string_view>

namespace reelhouse::tools {

// The stored name with "/" written as "\".
[[nodiscard]] std::string DosMemberName(std::string_view stored);

// The stored name as a listing shows it to the caller: DosMemberName with
// every control character (below 20h, and 7Fh) written as "?", so a name can
// neither move the caller's cursor nor send a terminal sequence, and each
// byte stays one character wide.
[[nodiscard]] std::string ShownMemberName(std::string_view stored);

// A name stored in UTF-8 (a ZIP entry with its UTF-8 flag) in code page
// 437, the door's and its callers' character set: each character that has
// a code page 437 byte as that byte, anything else (a character it lacks, a
// C0 or C1 control, a malformed sequence) as "?".
[[nodiscard]] std::string Utf8NameToCp437(std::string_view utf8);

[[nodiscard]] bool MemberMatches(std::string_view pattern, std::string_view storedName);

// An archive named on the command line, through the path layer: when the name
// has no extension and is not found as it is, defaultExtension is tried.
struct ArchivePath {
  int error = 0;  // 0, or the DOS error number (2 not found, 3 path not found, 15 drive)
  std::string hostPath;
};
[[nodiscard]] ArchivePath ResolveArchive(std::string_view dosPath, std::string_view defaultExtension);

}  // namespace reelhouse::tools
