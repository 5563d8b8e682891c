/*
 * Converts catalogue entries between raw bytes and bounded strings. Both directions go through the
 * same field table, so a changed offset or width moves reading and writing together.
 */
#include "common/file_list_record.h"

#include <algorithm>
#include <string_view>

namespace reelhouse {

namespace {

struct Field {
  std::size_t offset;
  std::size_t width;  // length byte included
};
// Each offset is the one before plus its width: 0 + 13 = 13, 13 + 4 = 17, up to 99 + 41 = 140, the
// record size.
constexpr Field kFileName{0, 13};
constexpr Field kVolume{13, 4};
constexpr Field kDescription1{17, 41};
constexpr Field kDescription2{58, 41};
constexpr Field kDescription3{99, 41};

template <std::size_t N>
void DecodeField(const FileListBytes& bytes, Field field, PString<N>& out) {
  // One byte of the width is the length itself: a length byte of 200 in the volume field is cut to
  // 4 - 1 = 3.
  const std::size_t length = std::min<std::size_t>(bytes[field.offset], field.width - 1);
  out = std::string_view(reinterpret_cast<const char*>(bytes.data()) + field.offset + 1, length);
}

// Nothing is cut here, so N must not exceed width - 1, or the text would run into the next field.
template <std::size_t N>
void EncodeField(const PString<N>& text, Field field, FileListBytes& bytes) {
  bytes[field.offset] = static_cast<std::uint8_t>(text.size());
  std::copy(text.view().begin(), text.view().end(), bytes.begin() + static_cast<long>(field.offset) + 1);
}

}  // namespace

FileListRecord DecodeFileListRecord(const FileListBytes& bytes) {
  FileListRecord record;
  DecodeField(bytes, kFileName, record.FileName);
  DecodeField(bytes, kVolume, record.Volume);
  DecodeField(bytes, kDescription1, record.Description1);
  DecodeField(bytes, kDescription2, record.Description2);
  DecodeField(bytes, kDescription3, record.Description3);
  return record;
}

void EncodeFileListRecord(const FileListRecord& record, FileListBytes& bytes) {
  EncodeField(record.FileName, kFileName, bytes);
  EncodeField(record.Volume, kVolume, bytes);
  EncodeField(record.Description1, kDescription1, bytes);
  EncodeField(record.Description2, kDescription2, bytes);
  EncodeField(record.Description3, kDescription3, bytes);
}

}  // namespace reelhouse
