#include "tools/arj_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace reelhouse::tools {

namespace {

constexpr unsigned char kHeaderId0 = 0x60, kHeaderId1 = 0xEA;
constexpr std::size_t kMaxBasicHeader = 2600;

std::uint32_t Little(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The archive's bytes read where they are needed: the headers lie between
// the members' packed bytes, which are passed over unread.
class ArchiveBytes {
 public:
  explicit ArchiveBytes(const std::string& hostPath) : fd_(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~ArchiveBytes() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArchiveBytes(const ArchiveBytes&) = delete;
  ArchiveBytes& operator=(const ArchiveBytes&) = delete;

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] std::uint64_t Size() const { return size_; }
  // n bytes at offset, or fewer where the file ends.
  [[nodiscard]] std::string At(std::uint64_t offset, std::size_t n) const {
    std::string bytes;
    if (offset >= size_) return bytes;
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset)));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t r =
          ::pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

bool IsHeaderId(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) == kHeaderId0 &&
         static_cast<unsigned char>(bytes[at + 1]) == kHeaderId1;
}

// Where the first header begins: a self-extracting archive has code before it.
std::optional<std::uint64_t> FirstHeader(const ArchiveBytes& archive) {
  constexpr std::size_t kBlock = 64 * 1024;
  for (std::uint64_t offset = 0; offset + 4 <= archive.Size(); offset += kBlock) {
    // One byte more than the block, so an id across the blocks' edge is seen.
    const std::string block = archive.At(offset, kBlock + 3);
    for (std::size_t at = 0; at + 4 <= block.size() && at < kBlock; ++at)
      if (IsHeaderId(block, at)) return offset + at;
  }
  return std::nullopt;
}

}  // namespace

// Each header: id 60h EAh, a 16-bit basic-header size (0 ends the archive),
// the basic header (fixed part of first_hdr_size bytes, then the name and the
// comment, each ending in NUL), its CRC, then extended headers (a 16-bit size
// each, 0 ending them, and a CRC after each). A member's packed bytes follow
// its headers; the first header is the archive's own.
std::optional<std::vector<ArjStoredName>> ReadArjNames(const std::string& hostPath) {
  const ArchiveBytes archive(hostPath);
  if (!archive.IsOpen()) return std::nullopt;
  std::vector<ArjStoredName> names;
  const std::optional<std::uint64_t> start = FirstHeader(archive);
  if (!start) return std::nullopt;
  std::uint64_t at = *start;
  bool first = true;
  for (;;) {
    const std::string head = archive.At(at, 4);
    if (head.size() < 4 || !IsHeaderId(head, 0)) return std::nullopt;
    const std::size_t size = Little(head, 2, 2);
    if (size == 0) return first ? std::nullopt : std::optional(names);
    if (size > kMaxBasicHeader) return std::nullopt;
    // The basic header and its CRC.
    const std::string basic = archive.At(at + 4, size + 4);
    if (basic.size() < size + 4) return std::nullopt;
    const std::size_t fixed = static_cast<unsigned char>(basic[0]);
    if (fixed < 30 || fixed >= size) return std::nullopt;
    const std::size_t nameEnd = basic.find('\0', fixed);
    if (nameEnd == std::string::npos || nameEnd >= size) return std::nullopt;
    const std::uint32_t packed = Little(basic, 12, 4);
    const std::uint32_t original = Little(basic, 16, 4);
    const std::size_t filespec = Little(basic, 24, 2);
    at += 4 + size + 4;
    for (;;) {
      const std::string extendedSize = archive.At(at, 2);
      if (extendedSize.size() < 2) return std::nullopt;
      const std::size_t extended = Little(extendedSize, 0, 2);
      at += 2;
      if (extended == 0) break;
      at += extended + 4;
    }
    if (!first) {
      ArjStoredName stored;
      stored.path = basic.substr(fixed, nameEnd - fixed);
      stored.name = filespec <= stored.path.size() ? stored.path.substr(filespec) : stored.path;
      stored.originalSize = original;
      names.push_back(std::move(stored));
      at += packed;
    }
    first = false;
  }
}

}  // namespace reelhouse::tools
