/*
 * Matches archive member names against DOS patterns, prepares stored names for showing, and finds
 * the archive on the host. Listing and matching both start from DosMemberName, so either slash
 * separates folders in stored names and patterns alike. Matching then compares the names part by
 * part, while ResolveArchive goes through the DOS path layer and accepts only regular files.
 */
#include "tools/member_match.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_path.h"
#include "platform/terminal/cp437_utf8.h"

namespace reelhouse::tools {

namespace {

// Empty parts are dropped, so "\A\\B" gives A and B. The parts are views into the caller's text,
// which must outlive them; MemberMatches keeps both converted names in locals for this.
std::vector<std::string_view> Parts(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t cut = path.find('\\');
    if (cut != 0) parts.push_back(path.substr(0, cut));
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

bool IsRegular(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string DosMemberName(std::string_view stored) {
  std::string name(stored);
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

std::string ShownMemberName(std::string_view stored) {
  std::string name = DosMemberName(stored);
  for (char& c : name) {
    // As a signed char, a byte from 80h up would be negative and become "?" too.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return name;
}

std::string Utf8NameToCp437(std::string_view utf8) {
  std::string name;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      name.push_back(static_cast<char>(lead));
      ++at;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The mask keeps the lead byte's payload bits: C3 A9 gives 3, then (3 << 6) | 29h = E9h.
    char32_t character = lead & (0x7F >> length);
    bool whole = length > 1 && lead < 0xF8 && at + length <= utf8.size();
    for (std::size_t i = 1; whole && i < length; ++i) {
      const auto next = static_cast<unsigned char>(utf8[at + i]);
      whole = (next & 0xC0) == 0x80;
      character = (character << 6) | (next & 0x3F);
    }
    // Overlong forms are malformed too.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 80h a two-byte form must reach, and ends as two "?".
    if (whole && character < kSmallest[length]) whole = false;
    const std::optional<std::uint8_t> byte = whole ? platform::UnicodeToCp437(character) : std::nullopt;
    name.push_back(byte ? static_cast<char>(*byte) : '?');
    // A malformed byte stands for itself alone.
    at += whole ? length : 1;
  }
  return name;
}

bool MemberMatches(std::string_view pattern, std::string_view storedName) {
  const std::string name = DosMemberName(storedName);
  const auto nameParts = Parts(name);
  if (nameParts.empty()) return false;
  const std::string patternText = DosMemberName(pattern);
  const auto patternParts = Parts(patternText);
  if (patternParts.empty()) return false;
  if (patternParts.size() == 1) return platform::DosWildcardMatch(patternParts[0], nameParts.back());
  // A wildcard never spans folders: "A\*.TXT" has two parts and cannot match "A\B\C.TXT" with
  // three.
  if (patternParts.size() != nameParts.size()) return false;
  for (std::size_t i = 0; i < patternParts.size(); ++i) {
    if (!platform::DosWildcardMatch(patternParts[i], nameParts[i])) return false;
  }
  return true;
}

ArchivePath ResolveArchive(std::string_view dosPath, std::string_view defaultExtension) {
  ArchivePath result;
  auto resolved = platform::ResolveDosPath(dosPath);
  if (resolved.error == 0 && IsRegular(resolved.hostPath)) {
    result.hostPath = resolved.hostPath;
    return result;
  }
  const std::size_t cut = dosPath.find_last_of("\\/:");
  const std::string_view last = cut == std::string_view::npos ? dosPath : dosPath.substr(cut + 1);
  // Only the last name counts here, so a dot in a folder name does not stop the default extension.
  if (resolved.error == 0 && last.find('.') == std::string_view::npos) {
    const auto withExtension = platform::ResolveDosPath(std::string(dosPath) + std::string(defaultExtension));
    if (withExtension.error == 0 && IsRegular(withExtension.hostPath)) {
      result.hostPath = withExtension.hostPath;
      return result;
    }
  }
  // The first lookup's error is the one reported; a path that resolves to a folder or to nothing
  // gives file not found.
  result.error = resolved.error != 0 ? int{resolved.error} : int{platform::kFileNotFound};
  return result;
}

}  // namespace reelhouse::tools
