/*
 * Restores files from, backs files up to and lists tar volumes kept in a library folder or on a
 * tape device. TapeMain turns its words into a command, LocateVolume turns library and volume name
 * into a host path, and one of the three operations works on that path. Reading goes through
 * TapeVolumeReader, while writing uses libarchive itself. Failures travel back as an exit code
 * with a message, which TapeMain prints. Restored files and library volumes are built aside and
 * renamed into place last.
 */
#include "tools/tape_library.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/program_end.h"
#include "common/pstring.h"
#include "platform/dos/current_dir.h"
#include "platform/dos/dos_path.h"
#include "tools/program_search.h"
#include "tools/tape_arguments.h"
#include "tools/tape_volume.h"

namespace reelhouse::tools {

namespace {

// How much BackupToVolume reads from a source file at a time, 1 MiB.
constexpr std::size_t kBlock = 1 << 20;

struct WriteArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using WriteArchive = std::unique_ptr<archive, WriteArchiveDeleter>;

TapeResult Fail(int code, std::string message) { return {code, std::move(message)}; }

// Both kinds of slash separate, and trailing ones are dropped first: "GAMES\DOOR\" gives "DOOR". A
// path of nothing but slashes gives an empty name.
std::string BaseName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// True for a name that stays inside the folder it is joined to: no separator, no drive colon, and
// neither "." nor "..". Restore and LocateVolume check this before they build a path from user
// input.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// Follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// counts as not regular.
bool IsRegular(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Gives a file opened with O_TMPFILE the name in scratch (its XXXXXX made
// unique), to be renamed to its place.
bool NameUnnamedFile(int fd, std::string& scratch) {
  // The file has no directory entry yet, so it is reached through its descriptor's link in /proc,
  // which AT_SYMLINK_FOLLOW makes linkat follow.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = scratch;
    const std::string unique = std::to_string(getpid()) + "-" + std::to_string(attempt);
    // The last six characters give way to process id and attempt: ".tape-XXXXXX" becomes
    // ".tape-4321-0" for process 4321. The scratch name must therefore end in its six X's.
    name.replace(name.size() - 6, 6, unique);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      scratch = name;
      return true;
    }
    // linkat never replaces an existing file, so a taken name just leads to the next attempt;
    // another error would come back each time and ends the loop.
    if (errno != EEXIST) return false;
  }
  return false;
}

// Copies the current member's data into fd at the offsets the archive gives
// (holes of sparse members stay holes).
int CopyMemberData(TapeVolumeReader& volume, int fd, std::string* error) {
  const void* buffer = nullptr;
  std::size_t length = 0;
  std::int64_t offset = 0;
  for (;;) {
    const int rc = volume.ReadMemberBlock(&buffer, &length, &offset);
    if (rc == 0) break;
    if (rc < 0) {
      *error = volume.Error("read error");
      return kTapeReadFailed;
    }
    const char* bytes = static_cast<const char*>(buffer);
    // pwrite may take part of a block, so pointer, count and offset move together: if 600 of 1000
    // bytes go to offset 4096, the remaining 400 go to 4696.
    while (length > 0) {
      const ssize_t n = pwrite(fd, bytes, length, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = std::strerror(errno);
        return kTapeWriteFailed;
      }
      bytes += n;
      length -= static_cast<std::size_t>(n);
      offset += n;
    }
  }
  // Sets the final length from the header, because a hole at the end brings no block: a member of
  // 8192 bytes whose last block ends at 4096 would otherwise come out short.
  if (ftruncate(fd, volume.MemberSize()) != 0) {
    *error = std::strerror(errno);
    return kTapeWriteFailed;
  }
  return kTapeOk;
}

// The files one BACKUP argument names.
bool ExpandBackupArgument(const std::string& argument, const std::string& startFolder,
                          std::vector<std::string>* files, std::string* error) {
  const std::size_t cut = argument.find_last_of("\\/:");
  const std::string last = cut == std::string::npos ? argument : argument.substr(cut + 1);
  std::string folderPart = cut == std::string::npos ? std::string() : argument.substr(0, cut + 1);
  std::string pattern = last;
  // Without a wildcard the argument is tried as a host file under startFolder, then as a DOS file,
  // then as a DOS folder; the first that fits wins.
  if (last.find_first_of("*?") == std::string::npos) {
    // A sysop's host path relative to where the program was started.
    if (!startFolder.empty() && argument.find_first_of("\\:") == std::string::npos && argument[0] != '/') {
      const std::string hostPath = Join(startFolder, argument);
      if (IsRegular(hostPath)) {
        files->push_back(hostPath);
        return true;
      }
    }
    const auto resolved = platform::ResolveDosPath(argument);
    if (resolved.error == 0 && IsRegular(resolved.hostPath)) {
      files->push_back(resolved.hostPath);
      return true;
    }
    if (resolved.error != 0 || !platform::IsFolder(resolved.hostPath)) {
      *error = argument + " not found";
      return false;
    }
    // A folder alone means every file in it.
    folderPart = argument;
    pattern.assign(1, '*');
  }
  // Keeps the folder part resolvable as a folder: "*.DAT" searches ".", "C:*.DAT" searches "C:."
  // (the current folder of that drive), and "GAMES\*.DAT" searches "GAMES\".
  const std::string query =
      folderPart.empty() ? std::string(".") : (folderPart.back() == ':' ? folderPart + "." : folderPart);
  const auto folder = platform::ResolveDosPath(query);
  DIR* dir = folder.error == 0 ? opendir(folder.hostPath.c_str()) : nullptr;
  if (dir == nullptr) {
    *error = argument + ": folder not found";
    return false;
  }
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = Join(folder.hostPath, name);
    if (platform::DosWildcardMatch(pattern, name) && IsRegular(path)) found.push_back(path);
  }
  closedir(dir);
  // A pattern that matches no regular file is an error, so a mistyped name cannot pass as an empty
  // backup.
  if (found.empty()) {
    *error = argument + " not found";
    return false;
  }
  // readdir gives no fixed order; sorting makes the member order on the volume repeatable.
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
  return true;
}

}  // namespace

VolumeLocation LocateVolume(const std::string& library, const std::string& volume, bool forWriting) {
  VolumeLocation location;
  if (library.empty()) {
    location.code = kTapePathNotFound;
    location.message = "No tape library: set REELHOUSE_TAPES to a folder of volumes or a tape device";
    return location;
  }
  struct stat st {};
  if (stat(library.c_str(), &st) != 0) {
    location.code = kTapePathNotFound;
    location.message = "Tape library " + library + " not found";
    return location;
  }
  // Anything but a folder is one tar stream, so the volume name is neither checked nor used to
  // choose a path.
  if (!S_ISDIR(st.st_mode)) {
    location.path = library;
    location.stream = true;
    return location;
  }
  if (!IsPlainName(volume)) {
    location.code = kTapeBadArguments;
    location.message = "Bad volume name " + volume;
    return location;
  }
  // The bare name is tried before the one with ".tar", so for VOL1 a file "vol1" wins over
  // "VOL1.tar". A backup that finds either one replaces it under its existing spelling.
  for (const std::string& name : {volume, volume + ".tar"}) {
    const auto found = FindInFolderIgnoringCase(library, name);
    if (found && IsRegular(*found)) {
      location.path = *found;
      return location;
    }
  }
  // For a backup a missing volume is no error: the path returned is where the new archive will be.
  if (forWriting) {
    location.path = Join(library, volume + ".tar");
    return location;
  }
  location.code = kTapeNotFound;
  location.message = "Volume " + volume + " not found in the tape library";
  return location;
}

TapeResult RestoreFromVolume(const std::string& volumePath, const std::string& fileName,
                             const std::string& destination, bool overwrite) {
  // The copy gets the requested name in the destination and nothing else, so
  // neither that name nor a member's path can place it elsewhere.
  if (!IsPlainName(fileName)) return Fail(kTapeBadArguments, "Bad file name " + fileName);
  const auto folder = platform::ResolveDosPath(destination);
  if (folder.error != 0 || !platform::IsFolder(folder.hostPath)) {
    return Fail(kTapePathNotFound, "Destination " + destination + " not found");
  }
  // A file already there under another case is the target, so "readme.txt" is replaced in place
  // when README.TXT is restored, instead of gaining a twin that DOS could not tell apart.
  const std::string target =
      FindInFolderIgnoringCase(folder.hostPath, fileName).value_or(Join(folder.hostPath, fileName));
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link counts as not a file and is refused even
  // with overwrite set.
  if (lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Fail(kTapeExists, target + " exists and is not a file");
    if (!overwrite)
      return Fail(kTapeExists, fileName + " already exists in " + destination + "; /O replaces it");
  }

  std::string error;
  TapeVolumeReader volume;
  if (!volume.Open(volumePath, &error)) return Fail(kTapeReadFailed, "Cannot read the volume: " + error);
  const std::string wanted = UpCase(fileName);
  for (;;) {
    const TapeVolumeReader::Next next = volume.NextMember();
    if (next == TapeVolumeReader::Next::kEnd) break;
    if (next == TapeVolumeReader::Next::kUnreadable)
      return Fail(kTapeReadFailed, "Cannot read the volume: " + volume.Error("bad header"));
    const char* path = volume.MemberPath();
    // Damaged headers and members without a readable path are passed over like members with other
    // names; the search goes on until a match, the end or an unreadable volume.
    if (next != TapeVolumeReader::Next::kMember || path == nullptr || UpCase(BaseName(path)) != wanted) {
      continue;  // the next header skips this member's data
    }
    // The copy is written without a name and named only once whole, so a
    // restore that is killed (its door gone) leaves nothing behind; where the
    // file system cannot, a named scratch file takes its place.
    std::string scratch = Join(folder.hostPath, ".tape-XXXXXX");
    int fd = open(folder.hostPath.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = mkstemp(scratch.data());
    if (fd < 0) return Fail(kTapeWriteFailed, "Cannot write in " + destination + ": " + std::strerror(errno));
    int code = CopyMemberData(volume, fd, &error);
    if (code == kTapeOk) {
      // Access and modification time both become the member's, in whole seconds. The results of
      // this and of fchmod are not checked, so failing to set either does not fail the restore.
      const struct timespec times[2] = {{volume.MemberTime(), 0}, {volume.MemberTime(), 0}};
      futimens(fd, times);
      fchmod(fd, 0644);
    }
    if (code == kTapeOk && unnamed && !NameUnnamedFile(fd, scratch)) {
      code = kTapeWriteFailed;
      error = std::strerror(errno);
    }
    // Some file systems report a failed write as late as close, so its result counts before the
    // copy may replace the target. An earlier error keeps its own code and message.
    if (close(fd) != 0 && code == kTapeOk) {
      code = kTapeWriteFailed;
      error = std::strerror(errno);
    }
    // Scratch file and target share a folder, so rename swaps the finished copy in as one step and
    // an existing file stays whole until then.
    if (code == kTapeOk && rename(scratch.c_str(), target.c_str()) != 0) {
      code = kTapeWriteFailed;
      error = std::strerror(errno);
    }
    if (code != kTapeOk) {
      // A scratch name exists if mkstemp made it or NameUnnamedFile filled in the X's. If naming
      // failed, the X's are still there and the unnamed file vanished with its descriptor.
      if (!unnamed || scratch.find("XXXXXX") == std::string::npos) unlink(scratch.c_str());
      return Fail(code, "Restore of " + fileName + " failed: " + error);
    }
    return {kTapeOk, "Restored " + fileName + " into " + destination};
  }
  return Fail(kTapeNotFound, fileName + " not found on the volume");
}

TapeResult BackupToVolume(const std::string& volumePath, const std::vector<std::string>& files, bool stream,
                          const std::string& startFolder) {
  std::vector<std::string> paths;
  std::string error;
  // All arguments are expanded before any output is opened, so a missing file ends the backup with
  // the old volume or tape untouched.
  for (const auto& argument : files) {
    if (!ExpandBackupArgument(argument, startFolder, &paths, &error)) return Fail(kTapeNotFound, error);
  }

  // A volume in a library folder is written beside its place and renamed
  // in; a device is written straight.
  std::string writePath = volumePath;
  if (!stream) {
    writePath = volumePath + ".new-XXXXXX";
    const int fd = mkstemp(writePath.data());
    if (fd < 0)
      return Fail(kTapeWriteFailed, "Cannot write the volume: " + std::string(std::strerror(errno)));
    // mkstemp serves to reserve a unique name; libarchive opens the file again by that name.
    close(fd);
  }
  // Used by the failures after this point: it removes the scratch volume, but on a device there is
  // nothing to remove and what was written stays.
  auto failWrite = [&](const std::string& why) {
    if (!stream) unlink(writePath.c_str());
    return Fail(kTapeWriteFailed, "Cannot write the volume: " + why);
  };
  WriteArchive a(archive_write_new());
  archive_write_set_format_pax_restricted(a.get());
  if (archive_write_open_filename(a.get(), writePath.c_str()) != ARCHIVE_OK) {
    return failWrite(archive_error_string(a.get()) != nullptr ? archive_error_string(a.get()) : "open");
  }
  std::vector<char> buffer(kBlock);
  for (const auto& path : paths) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      return failWrite(path + ": " + std::strerror(errno));
    }
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    // Folders are not stored, so two sources with the same base name become two members of that
    // name, and a restore takes the first.
    archive_entry_set_pathname(entry.get(), BaseName(path).c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // A tar header comes before its data and carries the size, so the size must be set before
    // archive_write_header.
    archive_entry_set_size(entry.get(), st.st_size);
    archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
      close(fd);
      return failWrite(archive_error_string(a.get()));
    }
    for (;;) {
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        close(fd);
        return failWrite(path + ": " + std::strerror(errno));
      }
      if (n == 0) break;
      if (archive_write_data(a.get(), buffer.data(), static_cast<std::size_t>(n)) < 0) {
        close(fd);
        return failWrite(archive_error_string(a.get()));
      }
    }
    close(fd);
  }
  // Closing writes the end of the archive and whatever is still buffered. It is done here and not
  // left to the deleter, which would drop the error and let a cut-off volume be renamed in.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return failWrite(archive_error_string(a.get()));
  if (!stream && rename(writePath.c_str(), volumePath.c_str()) != 0) return failWrite(std::strerror(errno));
  return {kTapeOk, "Wrote " + std::to_string(paths.size()) + " file(s)"};
}

TapeResult ListVolume(const std::string& volumePath, std::FILE* out) {
  std::string error;
  TapeVolumeReader volume;
  if (!volume.Open(volumePath, &error)) return Fail(kTapeReadFailed, "Cannot read the volume: " + error);
  for (;;) {
    // A damaged header does not end the listing; an unreadable volume does, after the lines
    // already printed.
    const TapeVolumeReader::Next next = volume.NextMember();
    if (next == TapeVolumeReader::Next::kEnd) break;
    if (next == TapeVolumeReader::Next::kUnreadable) return Fail(kTapeReadFailed, "Cannot read the volume");
    const char* path = volume.MemberPath();
    if (next != TapeVolumeReader::Next::kMember || path == nullptr) continue;
    std::fprintf(out, "%-40s %12lld\r\n", path, static_cast<long long>(volume.MemberSize()));
  }
  // The empty message tells TapeMain to print nothing after the list.
  return {};
}

int TapeMain(int argc, char** argv) {
  return RunProgram([&]() -> int {
    // Taken before the DOS directory state is inherited, so it is the folder the program was
    // started in. If getcwd fails it stays empty, which turns off the host path lookup in
    // ExpandBackupArgument.
    char* started = getcwd(nullptr, 0);
    const std::string startFolder = started != nullptr ? started : "";
    free(started);
    platform::InheritDirectoryState();
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string error;
    const auto substituted = SubstituteVariables(words, &error);
    // If substitution fails, parsing is skipped and error still holds the message about the
    // variable.
    const auto command = substituted ? ParseTapeArguments(*substituted, &error) : std::nullopt;
    if (!command) {
      std::fprintf(stderr, "TAPE: %s\n", error.c_str());
      std::fprintf(stderr,
                   "Use: TAPE RESTORE <file> <destination> /O/P/V=<volume>\n"
                   "     TAPE BACKUP <files...> /V=<volume>\n"
                   "     TAPE LIST /V=<volume>\n");
      return kTapeBadArguments;
    }
    const std::string library = EnvironmentIgnoringCase("REELHOUSE_TAPES").value_or("");
    // BACKUP alone may name a volume that does not exist yet.
    const VolumeLocation location =
        LocateVolume(library, command->volume, command->verb == TapeVerb::kBackup);
    if (location.code != kTapeOk) {
      std::fprintf(stderr, "TAPE: %s\n", location.message.c_str());
      return location.code;
    }
    TapeResult result;
    switch (command->verb) {
      case TapeVerb::kRestore:
        result =
            RestoreFromVolume(location.path, command->files[0], command->destination, command->overwrite);
        break;
      case TapeVerb::kBackup:
        result = BackupToVolume(location.path, command->files, location.stream, startFolder);
        break;
      case TapeVerb::kList:
        result = ListVolume(location.path, stdout);
        break;
    }
    // Failures go to stderr and successes to stdout, each with the volume asked for, as in "Wrote
    // 3 file(s), volume VOL1".
    if (result.code != kTapeOk) {
      std::fprintf(stderr, "TAPE: %s (volume %s)\n", result.message.c_str(), command->volume.c_str());
    } else if (!result.message.empty()) {
      std::printf("%s, volume %s\r\n", result.message.c_str(), command->volume.c_str());
    }
    return result.code;
  });
}

}  // namespace reelhouse::tools
