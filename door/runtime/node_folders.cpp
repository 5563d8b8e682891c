// Each node of a board works in its own home and download folder: the
// restored copy, the listing file and NULL live there, and two nodes in one
// folder erase and prune each other's files. So a running door holds each of
// its folders with a lock on the folder itself (a lock of the open file
// description, which the system lets go when the door ends however it ends:
// a killed door leaves nothing behind that could stand in the way, and the
// folder holds no file of ours); a door that finds one held ends before the
// caller sees anything.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "common/program_end.h"
#include "door/runtime/abort_door.h"
#include "door/runtime/door_runtime.h"
#include "platform/dos_path.h"

namespace reelhouse::door {

namespace {

// The folders held: the home (where the door read reelhous.ctl) and the
// download folder.
struct HeldFolders {
  std::array<int, 2> fd{-1, -1};
};

HeldFolders& Held() {
  static auto* held = new HeldFolders;
  return *held;
}

void ReleaseHeld() {
  for (int& fd : Held().fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

enum class Take { kTaken, kHeldElsewhere, kUnusable };

Take TakeFolder(const std::string& host, int& fdOut) {
  const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Take::kUnusable;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? Take::kHeldElsewhere : Take::kUnusable;
  }
  fdOut = fd;
  return Take::kTaken;
}

// A folder line left empty is the current directory, as for every DOS path.
std::string HostFolder(std::string_view dosFolder) {
  if (dosFolder.empty()) {
    std::array<char, 4096> here{};
    return getcwd(here.data(), here.size()) != nullptr ? std::string(here.data()) : std::string();
  }
  const platform::ResolvedPath resolved = platform::ResolveDosPath(dosFolder);
  return resolved.error == 0 ? resolved.hostPath : std::string();
}

}  // namespace

void DoorHoldNodeFolders(std::string_view downloadDir) {
  // A door holds its folders once; a dialogue run again in the same program
  // (as tests do) takes them anew.
  ReleaseHeld();
  AddExitStep(&ReleaseHeld);
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::size_t slot = 0;
  for (const std::string_view dosFolder : {std::string_view(), downloadDir}) {
    const std::string host = HostFolder(dosFolder);
    struct stat folder {};
    if (host.empty() || stat(host.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) continue;
    const std::pair<dev_t, ino_t> id{folder.st_dev, folder.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    int fd = -1;
    const Take take = TakeFolder(host, fd);
    if (take == Take::kHeldElsewhere) RefuseNodeFolder(host);
    if (take == Take::kTaken) Held().fd[slot++] = fd;
  }
}

}  // namespace reelhouse::door
