/*
 * Takes the first root-level FILE_ID.DIZ out of a .ZIP or .ARJ that arrives block by block from a
 * ByteSource. A .ZIP is parsed by libarchive straight from the stream, with no copy on disk. An
 * .ARJ is first copied to a scratch file, because the external arj program has to open it by name,
 * once to list it and once to extract. Both ways fill an ArchiveDiz: found unset with an empty
 * problem means the archive simply has no DIZ, while a problem text tells why one could not be
 * had.
 */
#include "listedit/archive_diz.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "listedit/description_readers.h"
#include "platform/host/child_process.h"
#include "tools/arj_archive.h"
#include "tools/arj_tool.h"
#include "tools/tape_volume.h"

namespace reelhouse::listedit {

namespace {

constexpr std::string_view kDizName = "FILE_ID.DIZ";
constexpr std::size_t kStreamBlock = 64 * 1024;

using tools::ArchiveError;

// Any number of leading "./" is dropped and case is ignored, so "././file_id.diz" matches, but
// "docs/FILE_ID.DIZ" does not.
bool IsRootDiz(const char* path) {
  if (path == nullptr) return false;
  std::string_view name = path;
  while (name.substr(0, 2) == "./") name.remove_prefix(2);
  return UpperName(name) == kDizName;
}

// The block lives here because libarchive goes on reading from it after the callback has returned.
struct StreamContext {
  const ByteSource* source;
  std::vector<char> block = std::vector<char>(kStreamBlock);
};

// A count of 0 passes through unchanged and tells libarchive that the stream has ended.
la_ssize_t ReadFromSource(archive* a, void* data, const void** block) {
  auto* context = static_cast<StreamContext*>(data);
  const long got = (*context->source)(context->block.data(), context->block.size());
  if (got < 0) {
    archive_set_error(a, EIO, "the tape could not be read");
    return -1;
  }
  *block = context->block.data();
  return got;
}

// Reads the current entry's data, at most kDizReadLimit bytes of it.
void ReadDizData(archive* a, archive_entry* entry, ArchiveDiz& diz) {
  diz.found = true;
  // A streamed .ZIP may give the size only after the data, so the header need not have it.
  if (archive_entry_size_is_set(entry) != 0) diz.size = static_cast<std::uint64_t>(archive_entry_size(entry));
  char chunk[8192];
  for (;;) {
    const la_ssize_t got = archive_read_data(a, chunk, sizeof chunk);
    if (got < 0) {
      diz.problem = "its FILE_ID.DIZ cannot be read: " + ArchiveError(a, "read error");
      // Part of a text is not kept: found stays true, but only the problem is reported.
      diz.bytes.clear();
      return;
    }
    if (got == 0) break;
    const std::size_t room = kDizReadLimit - diz.bytes.size();
    diz.bytes.append(chunk, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
    // A DIZ of exactly the limit is not cut: room is then 0 and the next read returns 0. One byte
    // more sets the flag.
    if (static_cast<std::size_t>(got) > room) {
      diz.cut = true;
      break;
    }
  }
  // Covers a header size that is missing or too small; size is never less than what was read.
  if (diz.size < diz.bytes.size()) diz.size = diz.bytes.size();
}

// The source holds only a reference, so the volume must outlive it.
ByteSource MemberSource(tools::TapeVolumeReader& volume) {
  return [&volume](void* buffer, std::size_t room) { return volume.ReadMemberData(buffer, room); };
}

// Removes a file of ours when it goes out of scope.
struct ScratchPath {
  std::string path;
  ~ScratchPath() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

bool CopyStream(const ByteSource& source, int fd, std::string* error) {
  std::vector<char> block(kStreamBlock);
  for (;;) {
    const long got = source(block.data(), block.size());
    if (got < 0) {
      *error = "the tape could not be read";
      return false;
    }
    if (got == 0) return true;
    // A write may take only part of the block, so the rest is offered again from done.
    for (long done = 0; done < got;) {
      const ssize_t n = ::write(fd, block.data() + done, static_cast<std::size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = std::string("the temporary copy could not be written: ") + std::strerror(errno);
        return false;
      }
      done += n;
    }
  }
}

// Has arj extract the stored DIZ into a pipe, named to it as its output
// file (-jw) through the descriptor it inherits, so nothing of the DIZ is
// written anywhere; reads at most kDizReadLimit bytes of it, plus one to
// know it is longer, and stops arj then. Returns arj's exit code, or -1
// when it cannot be run.
int ReadDizThroughPipe(const std::string& archive, const std::string& stored, ArchiveDiz& diz,
                       std::string* error) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return -1;
  }
  // Only arj gets the writing end, at the same number.
  (void)::fcntl(pipeFds[1], F_SETFD, 0);
  const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  platform::ChildSpec launch =
      tools::SystemArj({"e", "-y", "-jw/proc/self/fd/" + std::to_string(pipeFds[1]), archive, stored});
  launch.inFd = nullFd;
  launch.outFd = nullFd;
  launch.errFd = nullFd;
  // Our own writing end has to be closed once arj has started, or the read loop below would never
  // see the pipe end.
  const pid_t pid = platform::StartChild(launch, error);
  ::close(pipeFds[1]);
  if (nullFd >= 0) ::close(nullFd);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  std::string& bytes = diz.bytes;
  bytes.clear();
  char chunk[8192];
  // Until arj is done with the pipe (it ends), or the limit is passed.
  while (bytes.size() <= kDizReadLimit) {
    const ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // The extra byte is the sign of a longer DIZ: the loop stops at limit + 1, and the resize
    // below takes that byte off again.
    bytes.append(chunk, std::min(static_cast<std::size_t>(got), kDizReadLimit + 1 - bytes.size()));
  }
  diz.cut = bytes.size() > kDizReadLimit;
  if (diz.cut) {
    bytes.resize(kDizReadLimit);
    (void)::kill(pid, SIGKILL);
  }
  ::close(pipeFds[0]);
  // Waits after a kill too, so no zombie is left; the caller disregards the exit code of an arj
  // stopped that way.
  return platform::WaitForChild(pid);
}

}  // namespace

ArchiveDiz ZipDizFromStream(const ByteSource& source) {
  ArchiveDiz diz;
  tools::ArchiveReader a(archive_read_new());
  archive_read_support_format_zip_streamable(a.get());
  StreamContext context{&source};
  if (archive_read_open(a.get(), &context, nullptr, ReadFromSource, nullptr) != ARCHIVE_OK) {
    diz.problem = "not a readable .ZIP: " + ArchiveError(a.get(), "unknown format");
    return diz;
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return diz;
    // Error codes are negative and fall with severity, so a mere warning still lets the entry be
    // used.
    if (rc < ARCHIVE_WARN) {
      diz.problem = "the .ZIP is damaged: " + ArchiveError(a.get(), "bad header");
      return diz;
    }
    // The next header call skips the data of an entry passed over here.
    if (archive_entry_filetype(entry) != AE_IFREG || !IsRootDiz(archive_entry_pathname(entry))) continue;
    if (archive_entry_is_data_encrypted(entry) != 0) {
      diz.found = true;
      diz.problem = "its FILE_ID.DIZ is encrypted";
      return diz;
    }
    ReadDizData(a.get(), entry, diz);
    return diz;
  }
}

ArchiveDiz ZipDizFromMember(tools::TapeVolumeReader& volume) {
  return ZipDizFromStream(MemberSource(volume));
}

ArchiveDiz ArjDizFromStream(const ByteSource& source, const std::string& scratchFolder) {
  ArchiveDiz diz;
  ScratchPath copy{scratchFolder + "/copy-XXXXXX.ARJ"};
  // The 4 is the length of ".ARJ", which must stay behind the X's; the real name is written into
  // copy.path in place.
  const int fd = ::mkstemps(copy.path.data(), 4);
  if (fd < 0) {
    diz.problem = std::string("no temporary copy could be made: ") + std::strerror(errno);
    // No file was made, so the destructor must have nothing to unlink.
    copy.path.clear();
    return diz;
  }
  std::string error;
  const bool copied = CopyStream(source, fd, &error);
  ::close(fd);
  if (!copied) {
    diz.problem = error;
    return diz;
  }

  // arj matches names case-sensitively: the stored spelling is looked up first.
  std::string listing;
  int code = platform::RunAndCapture(tools::SystemArj({"v", "-y", copy.path}), &listing, &error);
  if (code < 0) {
    diz.problem = "arj cannot be run: " + error;
    return diz;
  }
  std::string stored;
  for (const std::string& name : tools::ArjVerboseNames(listing)) {
    if (IsRootDiz(name.c_str())) {
      stored = name;
      break;
    }
  }
  // arj's exit code counts only when no DIZ is listed; a name found is tried even if arj
  // complained.
  if (stored.empty()) {
    if (code != 0) diz.problem = "arj cannot read the .ARJ (code " + std::to_string(code) + ")";
    return diz;
  }

  // How large the DIZ is unpacked, from the archive's own headers, before
  // arj unpacks any of it.
  std::optional<std::uint64_t> unpacked;
  if (const auto headers = tools::ReadArjNames(copy.path)) {
    for (const tools::ArjStoredName& member : *headers) {
      if (member.path == stored) {
        unpacked = member.originalSize;
        break;
      }
    }
  }

  diz.found = true;
  code = ReadDizThroughPipe(copy.path, stored, diz, &error);
  // An arj killed at the limit does not end with 0, so a nonzero code is a failure only when the
  // DIZ was not cut.
  if (code < 0 || (!diz.cut && code != 0)) {
    diz.bytes.clear();
    diz.cut = false;
    diz.problem = code < 0 ? "arj cannot be run: " + error
                           : "arj cannot extract its FILE_ID.DIZ (code " + std::to_string(code) + ")";
    return diz;
  }
  // For a cut DIZ the headers give the full size; without them the bytes read are the best known.
  diz.size = std::max<std::uint64_t>(unpacked.value_or(0), diz.bytes.size());
  return diz;
}

ArchiveDiz ArjDizFromMember(tools::TapeVolumeReader& volume, const std::string& scratchFolder) {
  return ArjDizFromStream(MemberSource(volume), scratchFolder);
}

}  // namespace reelhouse::listedit
