#include "platform/dos/dos_path.h"

#include "platform/dos/current_dir.h"
#include "platform/dos/dos_error.h"

namespace reelhouse::platform {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// One part of a name (before or after the dot) against its pattern.
bool MatchPart(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  const char p = pattern[0];
  if (p == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (MatchPart(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) {
    // Trailing "?" may stand for nothing: "FILE????" matches "FILE".
    return p == '?' && MatchPart(pattern.substr(1), name);
  }
  if (p == '?' || Upper(p) == Upper(name[0])) return MatchPart(pattern.substr(1), name.substr(1));
  return false;
}

void SplitAtLastDot(std::string_view text, std::string_view* base, std::string_view* ext, bool* hasDot) {
  const std::size_t dot = text.rfind('.');
  *hasDot = dot != std::string_view::npos;
  *base = *hasDot ? text.substr(0, dot) : text;
  *ext = *hasDot ? text.substr(dot + 1) : std::string_view{};
}

}  // namespace

namespace internal {

DosLocation LocateDosPath(std::string_view dosPath) {
  DosLocation loc;
  std::string_view rest = dosPath;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    loc.drive = Upper(dosPath[0]);
    rest = dosPath.substr(2);
  } else {
    loc.drive = CurrentDrive();
  }
  const bool validLetter = loc.drive >= 'A' && loc.drive <= 'Z';
  if (!validLetter || !DriveRoot(loc.drive)) loc.error = kInvalidDrive;
  if (validLetter && !loc.error && (rest.empty() || !IsSeparator(rest[0])))
    loc.parts = DriveDirParts(loc.drive);
  FoldDosParts(rest, loc.parts);
  return loc;
}

}  // namespace internal

void ReloadDriveMap() {
  internal::ReadDriveMap();
  internal::ResetDirectoryState();
}

ResolvedPath ResolveDosPath(std::string_view dosPath) {
  ResolvedPath resolved;
  if (!dosPath.empty() && dosPath[0] == '/') {
    // A host path keeps its place, but its names are still matched without
    // regard to case: boards on Linux write DOOR.SYS or door.sys as they like.
    // Where nothing matches, the path is used as given and the open says why.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < dosPath.size()) {
      std::size_t end = start;
      while (end < dosPath.size() && !IsSeparator(dosPath[end])) ++end;
      const std::string_view part = dosPath.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      start = end + 1;
    }
    const internal::HostMatch match = internal::MatchHostPath(parts);
    resolved.hostPath = match.error == 0 ? match.hostPath : std::string(dosPath);
    return resolved;
  }
  const internal::DosLocation loc = internal::LocateDosPath(dosPath);
  if (loc.error != 0) {
    resolved.error = loc.error;
    return resolved;
  }
  const internal::HostMatch match = internal::MatchOnHost(loc.drive, loc.parts, true);
  resolved.error = match.error;
  resolved.hostPath = match.hostPath;
  return resolved;
}

std::string DosFullPath(std::string_view dosPath) {
  if (!dosPath.empty() && dosPath[0] == '/') return std::string(dosPath);
  const internal::DosLocation loc = internal::LocateDosPath(dosPath);
  std::string full;
  full += loc.drive;
  full += ":\\";
  for (std::size_t i = 0; i < loc.parts.size(); ++i) {
    if (i > 0) full += '\\';
    full += loc.parts[i];
  }
  return full;
}

std::string DosPathOfHost(std::string_view hostPath) {
  return internal::DosPathOfHostOn(hostPath, CurrentDrive());
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  // A lone "*" is the modern "everything"; otherwise name and extension are
  // matched apart, as DOS does, so "*" in the name part never eats a dot.
  if (pattern == "*") return true;
  std::string_view patternBase, patternExt, nameBase, nameExt;
  bool patternDot = false, nameDot = false;
  SplitAtLastDot(pattern, &patternBase, &patternExt, &patternDot);
  SplitAtLastDot(name, &nameBase, &nameExt, &nameDot);
  if (!MatchPart(patternBase, nameBase)) return false;
  // A pattern without a dot asks for names without an extension.
  if (!patternDot) return nameExt.empty();
  return MatchPart(patternExt, nameExt);
}

}  // namespace reelhouse::platform
