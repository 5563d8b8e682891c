/*
 * Turns a command name into the host path of a runnable file and tells whether it is a batch file.
 * FindProgram expands the name into candidates, tries them through the DOS path layer, then falls
 * back to the host folders it was given, where names are compared without regard to case.
 * DefaultSearchFolders builds such a folder list, with the program's own folder ahead of PATH.
 */
#include "tools/program_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/pstring.h"
#include "platform/dos/dos_path.h"

namespace reelhouse::tools {

namespace {

// The size test must come first, or the subtraction would wrap for a text shorter than the tail.
bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && UpCase(text.substr(text.size() - tail.size())) == UpCase(tail);
}

bool IsBatchName(std::string_view name) { return EndsWithIgnoringCase(name, ".BAT"); }

// A file that can be run: a batch file by reading it, anything else by exec.
bool Runnable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return IsBatchName(path) || access(path.c_str(), X_OK) == 0;
}

// The names to try for one command name: bare names are tried as they are and
// with the DOS program extensions; a .COM or .EXE name also without it, since
// programs on Linux carry no extension.
std::vector<std::string> Candidates(std::string_view fileName) {
  std::vector<std::string> names;
  const std::string name(fileName);
  const bool hasExtension = name.find('.') != std::string::npos;
  if (!hasExtension) {
    names = {name, name + ".COM", name + ".EXE", name + ".BAT"};
  } else {
    names.push_back(name);
    if (EndsWithIgnoringCase(name, ".COM") || EndsWithIgnoringCase(name, ".EXE")) {
      // Four is the length of either extension: "SORT.EXE" also yields "SORT".
      names.push_back(name.substr(0, name.size() - 4));
    }
  }
  return names;
}

// The batch flag comes from the path found, not the name typed, so "GO" that led to GO.BAT is
// still marked as batch.
std::optional<FoundProgram> Found(const std::string& path) { return FoundProgram{path, IsBatchName(path)}; }

}  // namespace

std::optional<std::string> FindInFolderIgnoringCase(const std::string& folder, std::string_view fileName) {
  if (folder.empty() || fileName.empty()) return std::nullopt;
  const std::string base = folder.back() == '/' ? folder : folder + "/";
  const std::string exact = base + std::string(fileName);
  if (access(exact.c_str(), F_OK) == 0) return exact;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  const std::string wanted = UpCase(fileName);
  std::optional<std::string> match;
  while (const dirent* entry = readdir(dir)) {
    if (UpCase(entry->d_name) == wanted) {
      // The spelling on disk is returned, since the host needs it to open the file. Among names
      // that differ only in case, the first one readdir gives wins. The name is copied before
      // closedir, as the entry belongs to the open directory.
      match = base + entry->d_name;
      break;
    }
  }
  closedir(dir);
  return match;
}

std::optional<FoundProgram> FindProgram(std::string_view name, const std::vector<std::string>& folders) {
  if (name.empty()) return std::nullopt;
  const std::size_t cut = name.find_last_of("\\/:");
  const std::string_view fileName = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (fileName.empty()) return std::nullopt;

  if (cut != std::string_view::npos) {
    // A folder was given: look there through the path layer.
    const std::string folderPart(name.substr(0, cut + 1));
    // The folder part keeps its last separator, so "C:GO" is tried as "C:GO", then "C:GO.COM" and
    // so on.
    for (const auto& candidate : Candidates(fileName)) {
      const auto resolved = platform::ResolveDosPath(folderPart + candidate);
      if (resolved.error == 0 && Runnable(resolved.hostPath)) return Found(resolved.hostPath);
    }
  } else {
    for (const auto& candidate : Candidates(fileName)) {
      const auto resolved = platform::ResolveDosPath(candidate);
      if (resolved.error == 0 && Runnable(resolved.hostPath)) return Found(resolved.hostPath);
    }
  }
  // Folders are the outer loop: GO.BAT in an earlier folder wins over GO in a later one.
  for (const auto& folder : folders) {
    for (const auto& candidate : Candidates(fileName)) {
      const auto path = FindInFolderIgnoringCase(folder, candidate);
      if (path && Runnable(*path)) return Found(*path);
    }
  }
  return std::nullopt;
}

std::string OwnProgramFolder() {
  char buffer[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  // A program directly in the root keeps "/" as its folder instead of an empty string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> DefaultSearchFolders() {
  std::vector<std::string> folders;
  const std::string own = OwnProgramFolder();
  if (!own.empty()) folders.push_back(own);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // Empty entries are skipped: "/a::/b" gives /a and /b.
      if (!entry.empty()) folders.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return folders;
}

}  // namespace reelhouse::tools
