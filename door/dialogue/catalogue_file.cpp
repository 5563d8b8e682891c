#include "door/dialogue/catalogue_file.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "common/file_list_record.h"
#include "common/program_end.h"
#include "door/dialogue/catalogue_cache.h"
#include "door/dialogue/catalogue_index.h"
#include "door/dialogue/dialogue_data.h"

namespace reelhouse::door {

namespace {

constexpr auto kRecordSize = static_cast<std::int64_t>(kFileListRecordSize);
using ReadAhead = CatalogueReadAhead;

ReadAhead& Block() { return Dialogue().CatalogueBlock; }

bool RecordHeld(const ReadAhead& block) {
  return block.held && block.position >= block.start &&
         block.position + kRecordSize <= block.start + block.length;
}

void Fill(ReadAhead& block, std::int64_t position) {
  platform::DosFile& file = Dialogue().Catalogue;
  std::size_t got = 0;
  block.marked = false;
  if (block.sought) {
    // After a seek, the record and the one behind it, read where they lie:
    // that one tells the browse it is not at the end without asking the
    // file, and the browse's entry costs this one call. Keys the caller
    // has typed ahead ask for the records after it: those come in the same
    // call, for as long as the keys read are those now in hand.
    block.held = false;
    block.sought = false;
    const KeysInHand mark = MarkKeysInHand();
    const std::size_t records =
        2 + static_cast<std::size_t>(std::min<std::uint64_t>(mark.held, kCatalogueBlockRecords - 2));
    CheckIo(file.ReadAt(position, block.bytes.data(), records * kFileListRecordSize, &got), "ReadCatalogue");
    block.marked = mark.held > 0;
    block.mark = mark;
  } else {
    if (block.held) CheckIo(file.Seek(position), "ReadCatalogue");
    block.held = false;
    CheckIo(file.Read(block.bytes.data(), block.bytes.size(), &got), "ReadCatalogue");
  }
  if (got < kFileListRecordSize) {
    // Not a whole record left: the same read of one record, and its error.
    CheckIo(file.Seek(position), "ReadCatalogue");
    FileListBytes bytes{};
    CheckIo(file.ReadExact(bytes.data(), bytes.size()), "ReadCatalogue");
    std::memcpy(block.bytes.data(), bytes.data(), bytes.size());
    got = bytes.size();
  }
  block.held = true;
  block.start = position;
  block.length = static_cast<std::int64_t>(got);
  block.position = position;
}

void Forget(ReadAhead& block) {
  block.held = false;
  block.marked = false;
}

}  // namespace

void FollowReplacedCatalogue() {
  platform::DosFile& catalogue = Dialogue().Catalogue;
  // The name still the file held: nothing to follow, and no open to find so.
  if (catalogue.StillNamed()) return;
  platform::FileStamp held;
  if (catalogue.Stamp(&held) != 0) return;
  // By the host path it was opened with: the current directory has moved
  // since (transfers, update), the catalogue has not.
  platform::DosFile named;
  if (named.Open(catalogue.HostPath(), platform::kModeReadDenyNone) != 0) return;
  platform::FileStamp now;
  if (named.Stamp(&now) != 0 || (now.device == held.device && now.inode == held.inode)) return;
  CheckIo(catalogue.Close(), "CloseCatalogue");
  catalogue = std::move(named);
  Forget(Block());
  Block().sought = false;
  IndexCatalogue();
}

void SeekCatalogue(std::int64_t record) {
  ReadAhead& block = Block();
  const std::int64_t position = record * kRecordSize;
  if (block.held && block.marked && position >= block.start &&
      position + kRecordSize <= block.start + block.length && KeysReadWithin(block.mark)) {
    block.position = position;
    return;
  }
  Forget(block);
  block.sought = false;
  platform::DosFile& file = Dialogue().Catalogue;
  // A seek that could fail is made, for its error; any other only moves the
  // catalogue's position, which the next read takes from here.
  if (position < 0 || !file.IsOpen()) {
    CheckIo(file.Seek(position), "SeekCatalogue");
    return;
  }
  block.sought = true;
  block.position = position;
}

void RewindCatalogue() {
  Forget(Block());
  Block().sought = false;
  CheckIo(Dialogue().Catalogue.Seek(0), "RewindCatalogue");
}

namespace {
// The next record's bytes, from the block (read anew when it runs out).
const std::uint8_t* NextRecordBytes() {
  ReadAhead& block = Block();
  if (!RecordHeld(block)) {
    std::int64_t position = block.position;
    if (!block.held && !block.sought) CheckIo(Dialogue().Catalogue.Position(&position), "ReadCatalogue");
    Fill(block, position);
  }
  const std::uint8_t* bytes = block.bytes.data() + (block.position - block.start);
  block.position += kRecordSize;
  return bytes;
}

void DecodeInto(const std::uint8_t* bytes) {
  FileListBytes record{};
  std::memcpy(record.data(), bytes, record.size());
  Dialogue().CurrentRecord = DecodeFileListRecord(record);
}
}  // namespace

void ReadCatalogue() { DecodeInto(NextRecordBytes()); }

namespace {
// The search answered from the catalogue's names, when they stand for the
// file as it is: the first record whose name hashes like the caller's is
// read as ReadCatalogue reads it and must carry the name. Anything else --
// no index, a position within a record, a catalogue without a record, or a
// record that turns out not to match -- is left to the reading search.
std::optional<bool> LookUpCatalogue(std::string_view name) {
  if (Block().held) return std::nullopt;
  std::int64_t position = Block().position;
  if (!Block().sought && Dialogue().Catalogue.Position(&position) != 0) return std::nullopt;
  if (position % kRecordSize != 0) return std::nullopt;
  const CatalogueNameIndex* index = CurrentCatalogueIndex();
  if (index == nullptr) return std::nullopt;
  const std::vector<std::uint32_t>& hashes = index->hashes;
  const auto from = static_cast<std::size_t>(position / kRecordSize);
  if (from >= hashes.size()) return std::nullopt;
  const auto at =
      std::find(hashes.begin() + static_cast<std::ptrdiff_t>(from), hashes.end(), CatalogueNameHash(name));
  if (at == hashes.end()) {
    // Past the last record, where the reading search would have ended.
    Block().sought = false;
    CheckIo(Dialogue().Catalogue.Seek(static_cast<std::int64_t>(hashes.size()) * kRecordSize),
            "ReadCatalogue");
    ++Dialogue().CatalogueIndex.lookups;
    return false;
  }
  SeekCatalogue(at - hashes.begin());
  ReadCatalogue();
  if (Dialogue().CurrentRecord.FileName.view() == name) {
    ++Dialogue().CatalogueIndex.lookups;
    return true;
  }
  SeekCatalogue(position / kRecordSize);
  return std::nullopt;
}
}  // namespace

bool ReadCatalogueUntilNamed(std::string_view name) {
  if (const std::optional<bool> answer = LookUpCatalogue(name)) return *answer;
  for (;;) {
    (void)NextRecordBytes();  // the next record, read as ReadCatalogue reads it
    ReadAhead& block = Block();
    block.position -= kRecordSize;
    // Every whole record the block holds from here, in one pass.
    const std::int64_t end = block.start + block.length / kRecordSize * kRecordSize;
    for (; block.position + kRecordSize <= end; block.position += kRecordSize) {
      const std::uint8_t* bytes = block.bytes.data() + (block.position - block.start);
      if (FileListRecordName(bytes) == name) {
        block.position += kRecordSize;
        DecodeInto(bytes);
        return true;
      }
    }
    if (CatalogueAtEnd()) return false;
  }
}

bool CatalogueAtEnd() {
  const ReadAhead& block = Block();
  // A whole record still in the block was in the file when it was read.
  if (RecordHeld(block)) return false;
  std::int64_t position = block.position;
  if (!block.held && !block.sought) CheckIo(Dialogue().Catalogue.Position(&position), "EofCatalogue");
  std::int64_t size = 0;
  CheckIo(Dialogue().Catalogue.Size(&size), "EofCatalogue");
  return position / kRecordSize >= size / kRecordSize;
}

}  // namespace reelhouse::door
