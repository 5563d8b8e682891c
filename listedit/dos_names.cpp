/*
 * Decides whether a taped member's stored path can serve as a catalogue name. MemberNameProblem
 * turns away drives and folders, then leaves lengths, characters and device names to
 * IsDosFileName.
 */
#include "listedit/dos_names.h"

#include <array>

#include "listedit/description_readers.h"

namespace reelhouse::listedit {

namespace {

bool IsNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The dot is not in this set, so a second one fails: "A.B.C" splits into "A" and "B.C", whose
  // length of 3 passes but whose dot does not.
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool IsDeviceName(std::string_view base) {
  const std::string upper = UpperName(base);
  constexpr std::array<std::string_view, 5> kDevices = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (const std::string_view device : kDevices)
    if (upper == device) return true;
  // COM1 to COM9 and LPT1 to LPT9 match; COM0 and COM10 are ordinary names.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

bool IsDosFileName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) return false;
  for (const std::string_view part : {base, extension})
    for (const char c : part)
      if (!IsNameCharacter(c)) return false;
  // Only the base counts, so "nul.txt" is refused like "NUL".
  return !IsDeviceName(base);
}

std::string MemberNameProblem(std::string_view storedPath, std::string* dosName) {
  while (storedPath.starts_with("./")) storedPath.remove_prefix(2);
  // Tested before the folder check, so "../A" is reported for its dots.
  if (storedPath.find("..") != std::string_view::npos) return "has \"..\" in its name";
  if (storedPath.find(':') != std::string_view::npos) return "names a drive";
  if (storedPath.find_first_of("/\\") != std::string_view::npos) return "has a folder in its name";
  if (!IsDosFileName(storedPath)) return "not a DOS 8.3 name";
  *dosName = UpperName(storedPath);
  return {};
}

}  // namespace reelhouse::listedit
