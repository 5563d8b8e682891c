#pragma once
// Reading a tape volume: its tar stream (compressed or not) member by member,
// with libarchive. The tape program's restore and listing and listedit's
// import all read volumes through this one reader, so a volume means the same
// to each of them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct archive;
struct archive_entry;

namespace reelhouse::tools {

// A libarchive reader, freed with its owner.
struct ArchiveReaderDeleter {
  void operator()(archive* a) const;
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderDeleter>;

// What libarchive last said went wrong with a, or otherwise when it said nothing.
[[nodiscard]] std::string ArchiveError(archive* a, const char* otherwise);

class TapeVolumeReader {
 public:
  enum class Next {
    kMember,         // a regular member's header was read; its data follows
    kEnd,            // the volume's end
    kDamagedHeader,  // a damaged header was passed over; reading goes on
    kUnreadable,     // the rest of the volume cannot be read
  };

  // Opens the volume at a host path (an archive file or the tape device);
  // false with the reason in *error.
  [[nodiscard]] bool Open(const std::string& path, std::string* error);

  // Moves on to the next regular member; other entries (folders, links) are
  // passed over, and so is the data of the member before.
  [[nodiscard]] Next NextMember();

  // The current member: its stored path (null when that cannot be read), its
  // size as its header gives it, whether the header gives one, and its time.
  [[nodiscard]] const char* MemberPath() const;
  [[nodiscard]] std::int64_t MemberSize() const;
  [[nodiscard]] bool MemberSizeKnown() const;
  [[nodiscard]] std::int64_t MemberTime() const;

  // The current member's data in order: the bytes put in the buffer, 0 at
  // its end, a negative number on a read error.
  [[nodiscard]] long ReadMemberData(void* buffer, std::size_t room);
  // The same at the offsets the volume stores them at, a block at a time (the
  // holes of a sparse member are left out): 1 a block, 0 at the end, a
  // negative number on a read error.
  [[nodiscard]] int ReadMemberBlock(const void** block, std::size_t* length, std::int64_t* offset);

  // What went wrong last, or otherwise when the volume said nothing.
  [[nodiscard]] std::string Error(const char* otherwise) const;

 private:
  ArchiveReader reader_;
  archive_entry* entry_ = nullptr;
};

}  // namespace reelhouse::tools
