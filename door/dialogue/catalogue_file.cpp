#include "door/dialogue/catalogue_file.h"

#include "common/file_list_record.h"
#include "common/program_end.h"
#include "door/dialogue/dialogue_data.h"

namespace reelhouse::door {

void SeekCatalogue(std::int64_t record) {
  CheckIo(Dialogue().Catalogue.Seek(record * static_cast<std::int64_t>(kFileListRecordSize)),
          "SeekCatalogue");
}

void RewindCatalogue() { CheckIo(Dialogue().Catalogue.Seek(0), "RewindCatalogue"); }

void ReadCatalogue() {
  FileListBytes bytes{};
  CheckIo(Dialogue().Catalogue.ReadExact(bytes.data(), bytes.size()), "ReadCatalogue");
  Dialogue().CurrentRecord = DecodeFileListRecord(bytes);
}

bool CatalogueAtEnd() {
  std::int64_t position = 0;
  std::int64_t size = 0;
  CheckIo(Dialogue().Catalogue.Position(&position), "EofCatalogue");
  CheckIo(Dialogue().Catalogue.Size(&size), "EofCatalogue");
  const auto recordSize = static_cast<std::int64_t>(kFileListRecordSize);
  return position / recordSize >= size / recordSize;
}

}  // namespace reelhouse::door
