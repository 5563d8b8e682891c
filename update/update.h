#pragma once
// update: credits one download to the caller's record in the board's user
// file USERS.DAT — the file's size in thousands of bytes and one more file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/dos/dos_file.h"

namespace reelhouse::update {

inline constexpr std::size_t kUserRecordSize = 1567;
inline constexpr std::size_t kUserNameOffset = 0;             // length byte, then the characters
inline constexpr std::size_t kDownloadKilobytesOffset = 413;  // signed 32-bit little-endian
inline constexpr std::size_t kDownloadCountOffset = 425;      // 16-bit little-endian
// Record numbers are signed 16-bit, so no record past this one is ever looked at.
inline constexpr std::int32_t kLastRecordNumber = 32767;
inline constexpr std::string_view kUsersDat = "USERS.DAT";

// One record exactly as it lies in the file; only the fields above are
// interpreted, every other byte goes back as it came.
struct UserRecord {
  std::array<std::uint8_t, kUserRecordSize> bytes{};

  [[nodiscard]] std::string_view UserName() const;
  [[nodiscard]] std::int32_t DownloadKilobytes() const;
  [[nodiscard]] std::uint16_t DownloadCount() const;
  void SetDownloadKilobytes(std::int32_t value);
  void SetDownloadCount(std::uint16_t value);
};

// The credit for a sent file: its length taken as a signed 32-bit number,
// divided by 1000 with the remainder dropped.
[[nodiscard]] std::int32_t KilobytesOfSize(std::int64_t fileLength);

// Adds the kilobytes (32-bit) and one download (16-bit); both wrap at their width.
void CreditDownload(UserRecord& record, std::int32_t kilobytes);

// True when the record's UserName is exactly the name: same length, same bytes.
[[nodiscard]] bool UserNameMatches(const std::uint8_t* record, std::string_view name);

// Looks through whole records lying back to back in bytes, the first being
// record number firstRecord, and returns the highest-numbered one whose
// UserName matches; record 0 and records past kLastRecordNumber never match.
[[nodiscard]] std::optional<std::int32_t> FindInRecords(const std::uint8_t* bytes, std::size_t length,
                                                        std::int32_t firstRecord, std::string_view name);

// Step 4's scan of the open user file: the highest record from 1 up to the
// last whole one (at most kLastRecordNumber) that carries the name. The file
// is mapped; should it shrink under the scan, the scan is made again by
// reading the file as it then stands. afterMapping, for tests, runs once the
// file is mapped and before its first record is looked at.
[[nodiscard]] std::optional<std::int32_t> ScanUserFile(platform::DosFile& file, std::string_view name,
                                                       const std::function<void()>& afterMapping = {});

// The whole program, run inside RunProgram: the steps once, in order. Returns
// 0 after a credit; ends through EndProgram(1) when no record carries the
// caller's name, and through RuntimeError at the first failing operation.
int RunUpdate(int argc, char** argv);

}  // namespace reelhouse::update
