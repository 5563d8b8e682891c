/*
 * Hashes the name of each whole catalogue record in file order and keeps the result in the
 * dialogue's shared index. CurrentCatalogueIndex compares file stamps and has IndexCatalogue
 * rebuild on a mismatch, so a rebuild changes what an earlier returned pointer shows.
 */
#include "door/dialogue/catalogue_index.h"

#include <algorithm>

#include "common/file_list_record.h"
#include "door/dialogue/dialogue_data.h"

namespace reelhouse::door {

namespace {

constexpr std::size_t kRecordsPerRead = 468;  // about 64 KB

CatalogueNameIndex& Index() { return Dialogue().CatalogueIndex; }

}  // namespace

std::uint32_t CatalogueNameHash(std::string_view name) {
  std::uint32_t hash = 2166136261U;  // FNV-1a
  // The cast keeps characters above 127 from sign-extending into the hash's upper bits.
  for (const char c : name) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619U;
  return hash;
}

void IndexCatalogue() {
  CatalogueNameIndex& index = Index();
  // Dropped first, so every early return below leaves no index held, even with hashes partly
  // filled.
  index.held = false;
  index.hashes.clear();
  const platform::DosFile& file = Dialogue().Catalogue;
  const std::int64_t began = platform::StampClockNs();
  platform::FileStamp before;
  if (file.Stamp(&before) != 0 || !platform::StampSettled(before, began)) return;
  // Division drops a trailing part: 300 bytes give 2 records.
  const std::int64_t records = before.size / static_cast<std::int64_t>(kFileListRecordSize);
  if (records > index.maxRecords) return;
  index.hashes.reserve(static_cast<std::size_t>(records));
  std::vector<std::uint8_t> bytes(kRecordsPerRead * kFileListRecordSize);
  for (std::int64_t record = 0; record < records;) {
    // 1000 records are read as 468, 468 and 64.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(records - record, kRecordsPerRead));
    std::size_t got = 0;
    if (file.ReadAt(record * static_cast<std::int64_t>(kFileListRecordSize), bytes.data(),
                    want * kFileListRecordSize, &got) != 0 ||
        got != want * kFileListRecordSize)
      return;
    for (std::size_t i = 0; i < want; ++i)
      index.hashes.push_back(CatalogueNameHash(FileListRecordName(bytes.data() + i * kFileListRecordSize)));
    record += static_cast<std::int64_t>(want);
  }
  platform::FileStamp after;
  // A stamp changed meanwhile means the hashes may mix old and new contents.
  if (file.Stamp(&after) != 0 || after != before) return;
  index.stamp = before;
  index.held = true;
}

const CatalogueNameIndex* CurrentCatalogueIndex() {
  const CatalogueNameIndex& index = Index();
  platform::FileStamp now;
  if (index.held && Dialogue().Catalogue.Stamp(&now) == 0 && now == index.stamp) return &index;
  IndexCatalogue();
  return index.held ? &index : nullptr;
}

}  // namespace reelhouse::door
