/*
 * Pins the 140-byte layout of a catalogue record and the cutting rule of its bounded strings.
 * Records are encoded into a raw byte array and decoded back, so writer and reader are held to the
 * same offsets.
 */
#include "common/file_list_record.h"

#include <gtest/gtest.h>

namespace reelhouse {
namespace {

TEST(FileListRecord, FieldsAtTheirOffsets) {
  FileListRecord record;
  record.FileName = "TESTFILE.ZIP";
  record.Volume = "A01";
  record.Description1 = "one";
  record.Description2 = "two";
  record.Description3 = "three";
  FileListBytes bytes{};
  EncodeFileListRecord(record, bytes);
  EXPECT_EQ(bytes[0], 12);
  EXPECT_EQ(bytes[1], 'T');
  // Each field is a length byte plus its capacity, which gives the next offset: 0+1+12 = 13,
  // 13+1+3 = 17, 17+1+40 = 58, 58+1+40 = 99.
  EXPECT_EQ(bytes[13], 3);
  EXPECT_EQ(bytes[14], 'A');
  EXPECT_EQ(bytes[17], 3);
  EXPECT_EQ(bytes[58], 3);
  EXPECT_EQ(bytes[99], 5);
  EXPECT_EQ(bytes[100], 't');
  const FileListRecord back = DecodeFileListRecord(bytes);
  EXPECT_EQ(back.FileName, "TESTFILE.ZIP");
  EXPECT_EQ(back.Volume, "A01");
  EXPECT_EQ(back.Description3, "three");
}

TEST(FileListRecord, OversizedLengthBytesReadOnlyTheField) {
  FileListBytes bytes{};
  bytes.fill('Z');
  bytes[0] = 200;
  bytes[13] = 255;
  // One past the capacity of 40, to catch an off-by-one limit.
  bytes[99] = 41;
  const FileListRecord record = DecodeFileListRecord(bytes);
  EXPECT_EQ(record.FileName.size(), 12u);
  EXPECT_EQ(record.Volume.size(), 3u);
  EXPECT_EQ(record.Description3.size(), 40u);
  EXPECT_EQ(FileListRecordName(bytes.data()), std::string(12, 'Z'));
}

TEST(FileListRecord, EncodeLeavesBytesAfterTheTextAlone) {
  FileListBytes bytes{};
  bytes.fill(0xAA);
  FileListRecord record;
  record.FileName = "A";
  EncodeFileListRecord(record, bytes);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 'A');
  // The filler survives because encoding neither pads nor clears the rest of a field.
  EXPECT_EQ(bytes[2], 0xAA);
}

TEST(PString, AssignmentCutsAndUpCaseIsPlain) {
  PString<3> text = "abcdef";
  EXPECT_EQ(text, "abc");
  text.append("x");
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(UpCase("testfile.zip \xe4"), "TESTFILE.ZIP \xe4");
}

}  // namespace
}  // namespace reelhouse
