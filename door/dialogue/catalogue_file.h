#pragma once
// FILELIST.DAT as a file of 140-byte records, each operation checked as soon
// as it returns: a failure is a run-time error named after the operation.

#include <cstdint>
#include <string_view>

namespace reelhouse::door {

// Positions the open catalogue at record n (0 rewinds it).
void SeekCatalogue(std::int64_t record);
void RewindCatalogue();
// Reads the record at the current position into Dialogue().CurrentRecord.
void ReadCatalogue();
// Reads the next record like ReadCatalogue, but decodes it into
// Dialogue().CurrentRecord only when its FileName is exactly name; true then.
[[nodiscard]] bool ReadCatalogueNamed(std::string_view name);
// True when the position is at or past the last whole record; a trailing
// part of fewer than 140 bytes is not a record.
[[nodiscard]] bool CatalogueAtEnd();

}  // namespace reelhouse::door
