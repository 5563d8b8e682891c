#include "tools/member_match.h"

#include <sys/stat.h>

#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_path.h"

namespace reelhouse::tools {

namespace {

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
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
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
  if (resolved.error == 0 && last.find('.') == std::string_view::npos) {
    const auto withExtension = platform::ResolveDosPath(std::string(dosPath) + std::string(defaultExtension));
    if (withExtension.error == 0 && IsRegular(withExtension.hostPath)) {
      result.hostPath = withExtension.hostPath;
      return result;
    }
  }
  result.error = resolved.error != 0 ? int{resolved.error} : int{platform::kFileNotFound};
  return result;
}

}  // namespace reelhouse::tools
