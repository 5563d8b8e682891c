// The user-file scan over arbitrary bytes: a caller's name, a starting record
// number and a run of records. The block scan must agree with the plain
// one-record-at-a-time reading, and a credit must move only its two fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "update/update.h"

namespace {

using namespace reelhouse::update;

// The plain reading that FindInRecords is held to. A later match overwrites an earlier one, so
// with duplicate names the last record wins, and a partial record at the end is ignored.
std::optional<std::int32_t> RecordByRecord(const std::uint8_t* bytes, std::size_t length, std::int32_t first,
                                           std::string_view name) {
  std::optional<std::int32_t> found;
  for (std::size_t offset = 0; offset + kUserRecordSize <= length; offset += kUserRecordSize) {
    const std::int32_t number = first + static_cast<std::int32_t>(offset / kUserRecordSize);
    // Skips rather than stops, because first may be negative: from -1, the first two records count
    // as -1 and 0 and are passed over, and the third is record 1.
    if (number < 1 || number > kLastRecordNumber) continue;
    const std::uint8_t* record = bytes + offset;
    // A name is stored as a length byte followed by its characters. Comparing the length first
    // keeps "ANN" from matching "ANNA".
    if (record[0] == name.size() && std::memcmp(record + 1, name.data(), name.size()) == 0) found = number;
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Three bytes are set aside for the length byte and the record number, so a 10-byte input
  // starting with 200 gets a 7-byte name and no records.
  const std::size_t nameLength = std::min<std::size_t>(data[0], size - 3);
  const std::string_view name(reinterpret_cast<const char*>(data + 1), nameLength);
  // Low byte first, and the cast makes it signed: FF FF becomes -1.
  const auto first = static_cast<std::int16_t>(data[1 + nameLength] | data[2 + nameLength] << 8);
  const std::uint8_t* records = data + 3 + nameLength;
  const std::size_t length = size - 3 - nameLength;

  if (FindInRecords(records, length, first, name) != RecordByRecord(records, length, first, name))
    std::abort();

  if (length >= kUserRecordSize) {
    UserRecord user;
    std::memcpy(user.bytes.data(), records, kUserRecordSize);
    const UserRecord before = user;
    // The multiplier spreads the few possible input lengths over a wider range of file sizes.
    const std::int32_t credit = KilobytesOfSize(static_cast<std::int64_t>(length) * 997);
    CreditDownload(user, credit);
    // Added as unsigned so that a total past the 32-bit range wraps; the same sum in signed
    // arithmetic would be undefined.
    const auto expectedKilobytes = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(before.DownloadKilobytes()) + static_cast<std::uint32_t>(credit));
    if (user.DownloadKilobytes() != expectedKilobytes) std::abort();
    // The count is 16 bits wide and wraps too: 65535 plus one must give 0.
    if (user.DownloadCount() != static_cast<std::uint16_t>(before.DownloadCount() + 1)) std::abort();
    for (std::size_t i = 0; i < kUserRecordSize; ++i) {
      // Four bytes of kilobytes and two of count may differ; every other byte of the record must
      // be as it was.
      const bool field = (i >= kDownloadKilobytesOffset && i < kDownloadKilobytesOffset + 4) ||
                         (i >= kDownloadCountOffset && i < kDownloadCountOffset + 2);
      if (!field && user.bytes[i] != before.bytes[i]) std::abort();
    }
    if (user.UserName() != before.UserName()) std::abort();
  }
  return 0;
}
