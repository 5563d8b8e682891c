/*
 * Turns drive letters and DOS name components into host paths and back again. The environment
 * variable is parsed into a table of 26 drives held for the whole process, on first use or when a
 * reread is asked for. Going to the host, a drive's root is looked up and the components are
 * matched under it one folder at a time against the disk. Going back, the path text is compared
 * with the stored roots and the disk is not read.
 */
#include "platform/dos/drive_map.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/dos/dos_error.h"

namespace reelhouse::platform {

namespace {

struct DriveEntry {
  bool mapped = false;
  std::string root;       // as configured, made absolute, without a trailing "/"
  std::string canonical;  // the same folder with links resolved, to recognise host paths
};

// Index 0 is drive A. loaded stays set after a parse that mapped nothing, so lookups don't parse
// again.
struct DriveMap {
  bool loaded = false;
  std::array<DriveEntry, 26> drives;
};

DriveMap& Map() {
  static DriveMap map;
  return map;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The casts matter: isspace is undefined for a negative char, which a byte above 127 can be.
std::string Trimmed(std::string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return std::string(text.substr(first, last - first));
}

// The size check keeps "/" itself from becoming an empty path.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Starts from an empty table, so a reread also drops drives that are no longer listed. " c =
// /srv/bbs/ ,D=/mnt" gives C the root "/srv/bbs" and D the root "/mnt".
void ParseMap() {
  DriveMap& map = Map();
  map.drives = {};
  map.loaded = true;
  const char* env = std::getenv("REELHOUSE_DRIVES");
  std::string text = env != nullptr ? env : "";
  // Only a blank or unset variable gets the default; text in which no entry is valid leaves every
  // drive unmapped.
  if (Trimmed(text).empty()) text = "C=/";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string entry = Trimmed(std::string_view(text).substr(start, comma - start));
    start = comma + 1;
    // "X=/folder"; anything else is ignored rather than guessed at.
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string letter = Trimmed(std::string_view(entry).substr(0, eq));
    std::string root = Trimmed(std::string_view(entry).substr(eq + 1));
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) || root.empty()) continue;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(root, ec);
    if (ec) continue;
    // A letter listed twice keeps its last valid entry.
    DriveEntry& drive = map.drives[static_cast<std::size_t>(Upper(letter[0]) - 'A')];
    drive.mapped = true;
    drive.root = WithoutTrailingSlash(absolute.lexically_normal().string());
    // The weak form accepts a folder that does not exist yet; if resolving fails, the configured
    // root serves for both.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    drive.canonical = ec ? drive.root : WithoutTrailingSlash(canonical.string());
  }
}

const DriveMap& LoadedMap() {
  if (!Map().loaded) ParseMap();
  return Map();
}

// True when path lies in folder (or is it); rest receives what follows.
bool UnderFolder(std::string_view path, std::string_view folder, std::string_view* rest) {
  // "/" already ends in the separator that the general case looks for after the folder's name.
  if (folder == "/") {
    if (path.empty() || path[0] != '/') return false;
    *rest = path.substr(1);
    return true;
  }
  if (path.substr(0, folder.size()) != folder) return false;
  if (path.size() == folder.size()) {
    *rest = {};
    return true;
  }
  // A shared prefix is not enough: "/srv/bbs2" does not lie in "/srv/bbs".
  if (path[folder.size()] != '/') return false;
  *rest = path.substr(folder.size() + 1);
  return true;
}

std::vector<std::string> SplitHost(std::string_view rest) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    if (slash > start) parts.emplace_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// lstat does not follow links, so a link whose target is gone still counts as an existing name.
bool Exists(const std::string& hostPath) {
  struct stat st {};
  return ::lstat(hostPath.c_str(), &st) == 0;
}

// The entry of folder whose name equals name ignoring case; the exact
// spelling wins, and among several case variants the smallest, so that a
// name always resolves to the same file.
bool FindEntry(const std::string& folder, const std::string& name, std::string* found) {
  if (Exists(internal::JoinHost(folder, {name}))) {
    *found = name;
    return true;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (!internal::SameNameIgnoringCase(candidate, name)) continue;
    // Compared by byte, so capitals sort first: of "Door.sys" and "DOOR.SYS" the second is taken,
    // whatever order readdir gives them in.
    if (!any || candidate < *found) *found = std::string(candidate);
    any = true;
  }
  ::closedir(dir);
  return any;
}

// The components matched case-insensitively, one folder at a time, under root.
internal::HostMatch MatchUnder(std::string folder, const std::vector<std::string>& parts,
                               bool lastMayBeMissing) {
  internal::HostMatch match;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string found;
    if (!FindEntry(folder, parts[i], &found)) {
      // A new name is accepted only in a folder that is there, so that a file could be created
      // under it.
      if (last && lastMayBeMissing && IsFolder(folder)) {
        found = parts[i];
      } else {
        // On an error hostPath stays empty, while parts holds what was matched before the failure.
        match.error = kPathNotFound;
        return match;
      }
    }
    match.parts.push_back(found);
    folder = internal::JoinHost(folder, {found});
    if (!last && !IsFolder(folder)) {
      match.error = kPathNotFound;
      return match;
    }
  }
  // With no parts this is the starting folder itself, which has not been checked to exist.
  match.hostPath = folder;
  return match;
}

}  // namespace

namespace internal {

// Only a to z are folded; other bytes, such as those of accented letters, must be equal.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string JoinHost(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& part : parts) {
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

// parts may come in holding the current directory: {"BBS"} with "..\DOOR//X" becomes {"DOOR",
// "X"}. Doubled or leading separators yield empty parts, which are skipped.
void FoldDosParts(std::string_view rest, std::vector<std::string>& parts) {
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Above the root stays at the root.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
}

HostMatch MatchOnHost(char drive, const std::vector<std::string>& parts, bool lastMayBeMissing) {
  const std::optional<std::string> root = DriveRoot(drive);
  if (!root) {
    HostMatch match;
    match.error = kInvalidDrive;
    return match;
  }
  return MatchUnder(*root, parts, lastMayBeMissing);
}

HostMatch MatchHostPath(const std::vector<std::string>& parts) { return MatchUnder("/", parts, true); }

// With C at "/srv" and D at "/srv/bbs", "/srv/bbs/X" first fits C with length 4, then D with
// length 8, and comes out as "D:\X".
std::string DosPathOfHostOn(std::string_view hostPath, char currentDrive) {
  const DriveMap& map = LoadedMap();
  // The drive with the longest root holding the path; on a tie the current
  // drive, else the first letter.
  int best = -1;
  std::size_t bestLength = 0;
  std::string_view bestRest;
  const int current = Upper(currentDrive) - 'A';
  for (int i = 0; i < 26; ++i) {
    const DriveEntry& entry = map.drives[static_cast<std::size_t>(i)];
    if (!entry.mapped) continue;
    // Either spelling may match, so a path with its links resolved is still recognised.
    for (const std::string* root : {&entry.root, &entry.canonical}) {
      std::string_view rest;
      if (!UnderFolder(hostPath, *root, &rest)) continue;
      const bool longer = best < 0 || root->size() > bestLength;
      // Letters are tried from A up and an equal length alone does not replace the best, so
      // without the current drive in the tie the first letter stays.
      const bool tieToCurrent = root->size() == bestLength && i == current && best != current;
      if (longer || tieToCurrent) {
        best = i;
        bestLength = root->size();
        bestRest = rest;
      }
    }
  }
  if (best < 0) return std::string(hostPath);
  std::string dos;
  dos += static_cast<char>('A' + best);
  dos += ":\\";
  const std::vector<std::string> parts = SplitHost(bestRest);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) dos += '\\';
    dos += parts[i];
  }
  return dos;
}

void ReadDriveMap() { ParseMap(); }

}  // namespace internal

// Returns a copy, so a later reread of the map does not change a root the caller holds.
std::optional<std::string> DriveRoot(char drive) {
  const char letter = Upper(drive);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  const DriveEntry& entry = LoadedMap().drives[static_cast<std::size_t>(letter - 'A')];
  if (!entry.mapped) return std::nullopt;
  return entry.root;
}

// stat follows links, unlike Exists, so a link to a folder can be walked through.
bool IsFolder(const std::string& hostPath) {
  struct stat st {};
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace reelhouse::platform
