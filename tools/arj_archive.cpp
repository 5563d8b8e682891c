#include "tools/arj_archive.h"

#include <cstdint>
#include <fstream>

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

}  // namespace

// Each header: id 60h EAh, a 16-bit basic-header size (0 ends the archive),
// the basic header (fixed part of first_hdr_size bytes, then the name and the
// comment, each ending in NUL), its CRC, then extended headers (a 16-bit size
// each, 0 ending them, and a CRC after each). A member's packed bytes follow
// its headers; the first header is the archive's own.
std::optional<std::vector<ArjStoredName>> ReadArjNames(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<ArjStoredName> names;
  std::size_t at = 0;
  // A self-extracting archive has code before the first header.
  while (at + 4 <= bytes.size() && !(static_cast<unsigned char>(bytes[at]) == kHeaderId0 &&
                                     static_cast<unsigned char>(bytes[at + 1]) == kHeaderId1))
    ++at;
  bool first = true;
  for (;;) {
    if (at + 4 > bytes.size() || static_cast<unsigned char>(bytes[at]) != kHeaderId0 ||
        static_cast<unsigned char>(bytes[at + 1]) != kHeaderId1)
      return std::nullopt;
    const std::size_t size = Little(bytes, at + 2, 2);
    if (size == 0) return first ? std::nullopt : std::optional(names);
    const std::size_t basic = at + 4;
    if (size > kMaxBasicHeader || basic + size + 4 > bytes.size()) return std::nullopt;
    const std::size_t fixed = static_cast<unsigned char>(bytes[basic]);
    if (fixed < 30 || fixed >= size) return std::nullopt;
    const std::size_t nameEnd = bytes.find('\0', basic + fixed);
    if (nameEnd == std::string::npos || nameEnd >= basic + size) return std::nullopt;
    const std::uint32_t packed = Little(bytes, basic + 12, 4);
    const std::size_t filespec = Little(bytes, basic + 24, 2);
    at = basic + size + 4;
    for (;;) {
      if (at + 2 > bytes.size()) return std::nullopt;
      const std::size_t extended = Little(bytes, at, 2);
      at += 2;
      if (extended == 0) break;
      at += extended + 4;
    }
    if (!first) {
      ArjStoredName stored;
      stored.path = bytes.substr(basic + fixed, nameEnd - basic - fixed);
      stored.name = filespec <= stored.path.size() ? stored.path.substr(filespec) : stored.path;
      names.push_back(std::move(stored));
      at += packed;
    }
    first = false;
  }
}

}  // namespace reelhouse::tools
