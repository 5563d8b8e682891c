#pragma once
// One catalogue entry of FILELIST.DAT: 140 bytes, five length-prefixed fields
// at fixed offsets, record n at byte 140 * n, no header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/pstring.h"

namespace reelhouse {

inline constexpr std::size_t kFileListRecordSize = 140;
using FileListBytes = std::array<std::uint8_t, kFileListRecordSize>;

struct FileListRecord {
  PString<12> FileName;      // offset 0, width 13
  PString<3> Volume;         // offset 13, width 4
  PString<40> Description1;  // offset 17, width 41
  PString<40> Description2;  // offset 58, width 41
  PString<40> Description3;  // offset 99, width 41
};

// A length byte larger than its field reads as the field's width, never past it.
[[nodiscard]] FileListRecord DecodeFileListRecord(const FileListBytes& bytes);
// The FileName field read in place, cut to its width as decoding does: a
// search compares names without decoding every record.
[[nodiscard]] inline std::string_view FileListRecordName(const std::uint8_t* bytes) {
  const std::size_t length = bytes[0] < 12 ? bytes[0] : 12;  // FileName: offset 0, at most 12
  return {reinterpret_cast<const char*>(bytes) + 1, length};
}
// Writes each field's length byte and characters; the bytes after the last
// character keep what the buffer held, as the editor's own buffer does.
void EncodeFileListRecord(const FileListRecord& record, FileListBytes& bytes);

}  // namespace reelhouse
