#include "door/dialogue/catalogue_file.h"

#include <cstring>

#include "common/file_list_record.h"
#include "common/program_end.h"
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
  if (block.held) CheckIo(file.Seek(position), "ReadCatalogue");
  block.held = false;
  // After a seek, the record and the one behind it: that one tells the
  // browse it is not at the end without asking the file.
  const std::size_t want = block.sought ? 2 * kFileListRecordSize : block.bytes.size();
  block.sought = false;
  std::size_t got = 0;
  CheckIo(file.Read(block.bytes.data(), want, &got), "ReadCatalogue");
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

void Forget(ReadAhead& block) { block.held = false; }

}  // namespace

void SeekCatalogue(std::int64_t record) {
  Forget(Block());
  Block().sought = true;
  CheckIo(Dialogue().Catalogue.Seek(record * kRecordSize), "SeekCatalogue");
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
    if (!block.held) CheckIo(Dialogue().Catalogue.Position(&position), "ReadCatalogue");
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

bool ReadCatalogueUntilNamed(std::string_view name) {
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
  if (!block.held) CheckIo(Dialogue().Catalogue.Position(&position), "EofCatalogue");
  std::int64_t size = 0;
  CheckIo(Dialogue().Catalogue.Size(&size), "EofCatalogue");
  return position / kRecordSize >= size / kRecordSize;
}

}  // namespace reelhouse::door
