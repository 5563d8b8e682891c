#include "listedit/archive_diz.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "listedit/description_readers.h"
#include "platform/host/child_process.h"
#include "tools/arj_tool.h"
#include "tools/tape_volume.h"

namespace reelhouse::listedit {

namespace {

constexpr std::string_view kDizName = "FILE_ID.DIZ";
constexpr std::size_t kStreamBlock = 64 * 1024;

using tools::ArchiveError;

bool IsRootDiz(const char* path) {
  if (path == nullptr) return false;
  std::string_view name = path;
  while (name.substr(0, 2) == "./") name.remove_prefix(2);
  return UpperName(name) == kDizName;
}

struct StreamContext {
  const ByteSource* source;
  std::vector<char> block = std::vector<char>(kStreamBlock);
};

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
  if (archive_entry_size_is_set(entry) != 0) diz.size = static_cast<std::uint64_t>(archive_entry_size(entry));
  char chunk[8192];
  for (;;) {
    const la_ssize_t got = archive_read_data(a, chunk, sizeof chunk);
    if (got < 0) {
      diz.problem = "its FILE_ID.DIZ cannot be read: " + ArchiveError(a, "read error");
      diz.bytes.clear();
      return;
    }
    if (got == 0) break;
    const std::size_t room = kDizReadLimit - diz.bytes.size();
    diz.bytes.append(chunk, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
    if (static_cast<std::size_t>(got) > room) {
      diz.cut = true;
      break;
    }
  }
  if (diz.size < diz.bytes.size()) diz.size = diz.bytes.size();
}

ByteSource MemberSource(tools::TapeVolumeReader& volume) {
  return [&volume](void* buffer, std::size_t room) { return volume.ReadMemberData(buffer, room); };
}

// Removes a file or folder of ours when it goes out of scope.
struct ScratchPath {
  std::string path;
  bool folder = false;
  ~ScratchPath() {
    if (path.empty()) return;
    if (folder) {
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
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
    if (rc < ARCHIVE_WARN) {
      diz.problem = "the .ZIP is damaged: " + ArchiveError(a.get(), "bad header");
      return diz;
    }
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
  const int fd = ::mkstemps(copy.path.data(), 4);
  if (fd < 0) {
    diz.problem = std::string("no temporary copy could be made: ") + std::strerror(errno);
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
  if (stored.empty()) {
    if (code != 0) diz.problem = "arj cannot read the .ARJ (code " + std::to_string(code) + ")";
    return diz;
  }

  ScratchPath folder{scratchFolder + "/diz-XXXXXX", true};
  if (::mkdtemp(folder.path.data()) == nullptr) {
    diz.problem = std::string("no temporary folder could be made: ") + std::strerror(errno);
    folder.path.clear();
    return diz;
  }
  std::string ignored;
  code = platform::RunAndCapture(tools::SystemArj({"e", "-y", copy.path, folder.path + "/", stored}),
                                 &ignored, &error);
  ScratchPath extracted{folder.path + "/" + stored};
  diz.found = true;
  const int dizFd = ::open(extracted.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (code != 0 || dizFd < 0) {
    if (dizFd >= 0) ::close(dizFd);
    diz.problem = "arj cannot extract its FILE_ID.DIZ (code " + std::to_string(code) + ")";
    return diz;
  }
  diz.bytes.resize(kDizReadLimit + 1);
  std::size_t have = 0;
  while (have < diz.bytes.size()) {
    const ssize_t n = ::read(dizFd, diz.bytes.data() + have, diz.bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  const off_t size = ::lseek(dizFd, 0, SEEK_END);
  ::close(dizFd);
  diz.cut = have > kDizReadLimit;
  diz.bytes.resize(std::min(have, kDizReadLimit));
  diz.size = size > 0 ? static_cast<std::uint64_t>(size) : have;
  return diz;
}

ArchiveDiz ArjDizFromMember(tools::TapeVolumeReader& volume, const std::string& scratchFolder) {
  return ArjDizFromStream(MemberSource(volume), scratchFolder);
}

}  // namespace reelhouse::listedit
