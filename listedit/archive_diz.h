#pragma once
// The FILE_ID.DIZ inside a taped .ZIP or .ARJ. A .ZIP is read as it streams
// past on the tape, never restored: only its local headers and the DIZ are
// looked at. An .ARJ goes through a temporary copy that the system's arj
// reads, removed at once; arj hands the DIZ over through a pipe, so the DIZ
// itself is never written to a file, and is stopped at the read limit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace reelhouse::tools {
class TapeVolumeReader;
}  // namespace reelhouse::tools

namespace reelhouse::listedit {

// What is read of a DIZ at most: three catalogue lines never need more, and
// memory stays small whatever a DIZ holds.
inline constexpr std::size_t kDizReadLimit = 64 * 1024;

struct ArchiveDiz {
  bool found = false;
  std::string bytes;       // at most kDizReadLimit of them
  bool cut = false;        // the DIZ is longer than what was read
  std::uint64_t size = 0;  // its size, when the archive says
  std::string problem;     // why the archive could not be read to its DIZ
};

// Supplies the next bytes of a stream: returns how many were put in the
// buffer (0 at its end), or a negative number on a read error.
using ByteSource = std::function<long(void* buffer, std::size_t room)>;

// The DIZ of a .ZIP read from the stream. Only a DIZ in the archive's root
// counts, in any case of its name.
[[nodiscard]] ArchiveDiz ZipDizFromStream(const ByteSource& source);

// The same, the .ZIP being the data of the tape volume's current member.
[[nodiscard]] ArchiveDiz ZipDizFromMember(tools::TapeVolumeReader& volume);

// The DIZ of an .ARJ whose bytes come from the stream: they are copied into
// a file in scratchFolder, read there with arj and removed again.
[[nodiscard]] ArchiveDiz ArjDizFromStream(const ByteSource& source, const std::string& scratchFolder);
[[nodiscard]] ArchiveDiz ArjDizFromMember(tools::TapeVolumeReader& volume, const std::string& scratchFolder);

}  // namespace reelhouse::listedit
