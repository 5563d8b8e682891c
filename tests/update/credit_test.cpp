// The credit arithmetic and the name scan, without files.
#include <gtest/gtest.h>

#include "update/update.h"
#include "update/update_board.h"

namespace reelhouse::update {
namespace {

TEST(KilobytesOfSize, ThousandsWithRemainderDroppedAndLengthHeldIn32Bits) {
  struct Case {
    std::int64_t length;
    std::int32_t kilobytes;
  } cases[] = {
      {0, 0},
      {999, 0},
      {1000, 1},
      {1999, 1},
      {2000, 2},
      {1024, 1},
      {0x7FFFFFFF, 2147483},
      // Past 2 GB the signed 32-bit length turns negative; division truncates toward zero.
      {3000000000LL, -1294967},
      // 4 GB + 5000 bytes holds 5000 in 32 bits.
      {0x100000000LL + 5000, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(KilobytesOfSize(c.length), c.kilobytes) << c.length;
}

TEST(CreditDownload, AddsAndWrapsAtEachFieldsWidth) {
  struct Case {
    std::int32_t kilobytesBefore;
    std::uint16_t countBefore;
    std::int32_t credit;
    std::int32_t kilobytesAfter;
    std::uint16_t countAfter;
  } cases[] = {
      {10, 3, 5, 15, 4},
      {0x7FFFFFFF, 0xFFFF, 1, INT32_MIN, 0},
      {-5, 0x7FFF, 2, -3, 0x8000},
      {100, 0, 0, 100, 1},
  };
  for (const Case& c : cases) {
    UserRecord record;
    for (std::size_t i = 0; i < record.bytes.size(); ++i) record.bytes[i] = static_cast<std::uint8_t>(i * 3);
    record.SetDownloadKilobytes(c.kilobytesBefore);
    record.SetDownloadCount(c.countBefore);
    UserRecord before = record;
    CreditDownload(record, c.credit);
    EXPECT_EQ(record.DownloadKilobytes(), c.kilobytesAfter);
    EXPECT_EQ(record.DownloadCount(), c.countAfter);
    // Nothing but the two fields moves.
    for (std::size_t i = 0; i < record.bytes.size(); ++i) {
      const bool field = (i >= 413 && i < 417) || (i >= 425 && i < 427);
      if (!field) {
        ASSERT_EQ(record.bytes[i], before.bytes[i]) << "offset " << i;
      }
    }
  }
}

TEST(CreditDownload, FieldsAreLittleEndianAtTheirOffsets) {
  UserRecord record;
  record.SetDownloadKilobytes(0x01020304);
  record.SetDownloadCount(0x0506);
  EXPECT_EQ(record.bytes[413], 0x04);
  EXPECT_EQ(record.bytes[416], 0x01);
  EXPECT_EQ(record.bytes[425], 0x06);
  EXPECT_EQ(record.bytes[426], 0x05);
}

TEST(FindInRecords, ExactNameHighestNumberWinsRecordZeroAndPastLastNever) {
  using testing::MakeUserFile;
  const std::string file =
      MakeUserFile({"ALICE", "alice", "ALICE ", "ALICE", " ALICE", "ALIC", "ALICE", "ALICEX", ""});
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  EXPECT_EQ(FindInRecords(bytes, file.size(), 0, "ALICE"), 6);
  EXPECT_EQ(FindInRecords(bytes, file.size(), 0, ""), 8);
  EXPECT_EQ(FindInRecords(bytes, file.size(), 0, "alice"), 1);
  EXPECT_EQ(FindInRecords(bytes, file.size(), 0, "BOB"), std::nullopt);
  // Only record 0 carries the name.
  EXPECT_EQ(FindInRecords(bytes, kUserRecordSize, 0, "ALICE"), std::nullopt);
  // The same block lying at records 32764.. : the matches at 32767 and beyond are
  // out of a 16-bit record number's reach, so 32767 (record index 3) is the last.
  EXPECT_EQ(FindInRecords(bytes, file.size(), 32764, "ALICE"), 32767);
  EXPECT_EQ(FindInRecords(bytes, file.size(), 32765, "ALICE"), 32765);
  // A partial record at the end is not a record.
  EXPECT_EQ(FindInRecords(bytes, file.size() - 1, 0, ""), std::nullopt);
}

TEST(UserNameMatches, NameOfEveryLengthUpTo255) {
  const std::string longName(255, 'Z');
  const std::string file = testing::MakeUserFile({longName});
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  EXPECT_TRUE(UserNameMatches(bytes, longName));
  EXPECT_FALSE(UserNameMatches(bytes, longName.substr(0, 254)));
}

}  // namespace
}  // namespace reelhouse::update
