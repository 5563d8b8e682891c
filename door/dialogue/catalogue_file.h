#pragma once
// FILELIST.DAT as a file of 140-byte records, each operation checked as soon
// as it returns: a failure is a run-time error named after the operation.

#include <cstdint>
#include <string_view>

#include "common/file_list_record.h"

namespace reelhouse::door {

// A batch command replaces the catalogue by renaming a new file over its
// name, while this door still holds the old file open. When the name now
// stands for another file, that one is opened in place of the old (rewound,
// and its names indexed); when the name is gone or cannot be opened, the
// door goes on with the file it has. The search and the browse call this
// before they read, so every one of them sees the latest catalogue.
void FollowReplacedCatalogue();

// Positions the open catalogue at record n (0 rewinds it).
void SeekCatalogue(std::int64_t record);
void RewindCatalogue();
// Reads the record at the current position into Dialogue().CurrentRecord.
void ReadCatalogue();
// Reads on from the current position, record by record, until a record's
// FileName is exactly name (true: that record is in Dialogue().CurrentRecord)
// or the last record was read without one (false). The first read fails as
// ReadCatalogue's does on a catalogue without a record. Only the match is
// decoded: nothing looks at the others.
[[nodiscard]] bool ReadCatalogueUntilNamed(std::string_view name);
// True when the position is at or past the last whole record; a trailing
// part of fewer than 140 bytes is not a record.
[[nodiscard]] bool CatalogueAtEnd();

}  // namespace reelhouse::door
