#pragma once
// What the dialogue holds of the open catalogue beside the file itself: its
// records read ahead and its names' index, both kept in the dialogue's
// working data. What reads and fills them is catalogue_file.h's and
// catalogue_index.h's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/file_list_record.h"
#include "door/runtime/door_runtime.h"
#include "platform/dos/file_stamp.h"

namespace reelhouse::door {

inline constexpr std::size_t kCatalogueBlockRecords = 1024;

// Records read ahead in blocks, so a search through the whole catalogue is
// one read per 1024 records, not three system calls per record. The block
// lasts until the next seek (every reader seeks or rewinds first), unless
// it was read after a seek with the caller's keys typed ahead (below);
// while no block is held and no seek is pending the file's own position is
// the catalogue's. A record still in the block was in the file when the
// block was read.
struct CatalogueReadAhead {
  std::array<std::uint8_t, kCatalogueBlockRecords * kFileListRecordSize> bytes{};
  bool held = false;
  std::int64_t start = 0;  // file offset of bytes[0]
  std::int64_t length = 0;
  std::int64_t position = 0;  // the catalogue's position while a block is held
  // Positioned by SeekCatalogue, which leaves the file where it was: the
  // catalogue's position is `position`, and the next read takes that record
  // and the next at it, as the browse reads one an entry (a whole block for
  // each would be its cost) -- and one more for each key the caller has
  // typed ahead, which the browse answers with the records that follow.
  bool sought = false;
  // The keys in hand when a block was read after a seek: while every key
  // read since was one of them, a seek within the block keeps it (its
  // records answer keys typed before they were read), and one read serves
  // a browse typed ahead. Another node's edit is seen by the first key that
  // comes after the block was read.
  bool marked = false;
  KeysInHand mark;
};

// A larger catalogue is searched record by record, as it stands: its hashes
// would cost the node more memory (4 bytes a record) than it is worth.
inline constexpr std::int64_t kMaxIndexedRecords = 65536;

struct CatalogueNameIndex {
  std::vector<std::uint32_t> hashes;  // record n's FileName
  platform::FileStamp stamp;
  bool held = false;
  std::int64_t maxRecords = kMaxIndexedRecords;  // larger catalogues are not indexed
  std::uint64_t lookups = 0;                     // searches answered from the hashes
};

}  // namespace reelhouse::door
