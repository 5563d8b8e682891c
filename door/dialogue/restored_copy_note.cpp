/*
 * Keeps a one-line note holding the host path of the restored copy, and a crash step that unlinks
 * copy and note together. EraseCopyOfKilledDoor has to come first, because it fixes the note's
 * path on which the other calls depend. NoteRestoredCopy, ArmRestoredCopy and ForgetRestoredCopy
 * then follow one copy through its life. Normal code and the signal handler share only two fixed
 * buffers and an atomic flag.
 */
#include "door/dialogue/restored_copy_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/dos/dos_path.h"
#include "platform/host/crash_restore.h"
#include "platform/host/write_all.h"

namespace reelhouse::door {

namespace {

// The home folder's note, found once at start: the current directory moves
// during a session.
std::string& NotePath() {
  // Never deleted, so the path stays usable for steps that run while the program ends.
  static auto* path = new std::string;
  return *path;
}

// What the crash step unlinks: written before it is armed, read in the
// signal handler only while armed.
struct CrashPaths {
  std::array<char, 4096> copy{};
  std::array<char, 4096> note{};
};
CrashPaths crashPaths;
std::atomic<bool> crashArmed{false};

void EraseAtCrash() noexcept {
  // The exchange lets one arming erase at most once, even if a second signal comes in.
  if (!crashArmed.exchange(false)) return;
  (void)unlink(crashPaths.copy.data());
  (void)unlink(crashPaths.note.data());
}

bool CopyInto(std::array<char, 4096>& target, const std::string& path) {
  // The terminating zero needs a byte too: 4095 characters fit, 4096 are refused rather than cut
  // to another file's name.
  if (path.size() >= target.size()) return false;
  std::memcpy(target.data(), path.c_str(), path.size() + 1);
  return true;
}

std::string HostPathOf(std::string_view dosPath) {
  const platform::ResolvedPath resolved = platform::ResolveDosPath(dosPath);
  return resolved.error == 0 ? resolved.hostPath : std::string();
}

void WriteNote(const std::string& hostCopy) {
  if (NotePath().empty() || hostCopy.empty()) return;
  const int fd = open(NotePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)platform::WriteAll(fd, hostCopy + "\n");
  close(fd);
}

std::string ReadNote() {
  // O_NOFOLLOW makes a symbolic link in the note's place fail to open, which reads as no note.
  const int fd = open(NotePath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text;
  std::array<char, 4096> buffer{};
  ssize_t got = 0;
  while (text.size() < 8192 && (got = read(fd, buffer.data(), buffer.size())) > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  close(fd);
  // One line, ended: a note cut short names nothing.
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

// Device and inode are compared, not text, so two spellings of one folder match.
bool SameFolder(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && S_ISDIR(first.st_mode) &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

void EraseCopyOfKilledDoor(std::string_view downloadDir) {
  // The static initialiser registers the crash step once, however often this function is called.
  static const bool crashStep = (platform::AddCrashStep(&EraseAtCrash), true);
  (void)crashStep;
  std::array<char, 4096> here{};
  if (getcwd(here.data(), here.size()) == nullptr) return;
  NotePath() = std::string(here.data()) + "/" + std::string(kRestoredCopyNoteName);
  const std::string noted = ReadNote();
  const std::size_t slash = noted.rfind('/');
  // A noted path without a slash, or ending in one, names no file in a folder and erases nothing.
  if (slash != std::string::npos && slash + 1 < noted.size()) {
    const std::string folder = downloadDir.empty() ? std::string(here.data()) : HostPathOf(downloadDir);
    struct stat copy {};
    if (!folder.empty() && SameFolder(noted.substr(0, slash), folder) && lstat(noted.c_str(), &copy) == 0 &&
        !S_ISDIR(copy.st_mode)) {
      (void)unlink(noted.c_str());
    }
  }
  (void)unlink(NotePath().c_str());
}

void NoteRestoredCopy(std::string_view dosPath) { WriteNote(HostPathOf(dosPath)); }

void ArmRestoredCopy(std::string_view dosPath) {
  const std::string hostCopy = HostPathOf(dosPath);
  WriteNote(hostCopy);
  // Disarmed while the buffers change, so the handler cannot read a half-written path.
  crashArmed.store(false);
  if (!hostCopy.empty() && CopyInto(crashPaths.copy, hostCopy) && CopyInto(crashPaths.note, NotePath())) {
    crashArmed.store(true);
  }
}

void ForgetRestoredCopy() {
  crashArmed.store(false);
  if (!NotePath().empty()) (void)unlink(NotePath().c_str());
}

}  // namespace reelhouse::door
