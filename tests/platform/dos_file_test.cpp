#include "platform/dos_file.h"

#include <gtest/gtest.h>

#include <string>

#include "board_drives.h"
#include "platform/dos_error.h"

namespace reelhouse::platform {
namespace {

class DosFileTest : public ::testing::Test {
 protected:
  BoardDrives board_;
};

TEST_F(DosFileTest, CreateWriteSeekReadAndSize) {
  DosFile file;
  ASSERT_EQ(file.Create("C:\\Data.Bin"), 0);
  EXPECT_EQ(file.HostPath(), board_.C().string() + "/Data.Bin");
  ASSERT_EQ(file.Write("hello world", 11), 0);
  std::int64_t size = 0, at = 0;
  ASSERT_EQ(file.Size(&size), 0);
  EXPECT_EQ(size, 11);
  ASSERT_EQ(file.Seek(6), 0);
  char word[5];
  ASSERT_EQ(file.ReadExact(word, 5), 0);
  EXPECT_EQ(std::string(word, 5), "world");
  ASSERT_EQ(file.Position(&at), 0);
  EXPECT_EQ(at, 11);
  // A short read: what came is counted, ReadExact calls it reading past the end.
  ASSERT_EQ(file.Seek(9), 0);
  std::size_t got = 0;
  ASSERT_EQ(file.Read(word, 5, &got), 0);
  EXPECT_EQ(got, 2u);
  ASSERT_EQ(file.Seek(9), 0);
  EXPECT_EQ(file.ReadExact(word, 5), kReadPastEnd);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(board_.Temp().Read("c/Data.Bin"), "hello world");
}

TEST_F(DosFileTest, CreateTruncatesAndOpenAppendAddsAtTheEnd) {
  board_.Temp().Write("c/LOG.TXT", "old contents");
  DosFile file;
  ASSERT_EQ(file.Create("log.txt", 0x21), 0);
  ASSERT_EQ(file.Write("one\r\n", 5), 0);
  ASSERT_EQ(file.Close(), 0);
  ASSERT_EQ(file.OpenAppend("Log.Txt", 0x21), 0);
  ASSERT_EQ(file.Write("two\r\n", 5), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(board_.Temp().Read("c/LOG.TXT"), "one\r\ntwo\r\n");
}

TEST_F(DosFileTest, ReadAllAndTruncateAtThePosition) {
  board_.Temp().Write("c/F.DAT", "0123456789");
  DosFile file;
  ASSERT_EQ(file.Open("f.dat"), 0);
  std::string bytes;
  ASSERT_EQ(file.ReadAll(&bytes), 0);
  EXPECT_EQ(bytes, "0123456789");
  ASSERT_EQ(file.Seek(4), 0);
  ASSERT_EQ(file.Truncate(), 0);
  ASSERT_EQ(file.ReadAll(&bytes), 0);
  EXPECT_EQ(bytes, "0123");
}

TEST_F(DosFileTest, OpenErrors) {
  board_.Temp().Write("c/BBS/X.DAT", "x");
  DosFile file;
  EXPECT_EQ(file.Open("C:\\BBS\\MISSING.DAT"), kFileNotFound);
  EXPECT_EQ(file.Open("C:\\NOFOLDER\\X.DAT"), kPathNotFound);
  EXPECT_EQ(file.Open(board_.C().string() + "/nofolder/x"), kPathNotFound);
  EXPECT_EQ(file.Open("Q:\\X.DAT"), kInvalidDrive);
  EXPECT_EQ(file.Open("C:\\BBS"), kAccessDenied);  // a folder is not a file
  EXPECT_EQ(file.Create("C:\\NOFOLDER\\X.DAT"), kPathNotFound);
  EXPECT_EQ(file.Open("x.dat", 0x03), kInvalidAccess);
  EXPECT_EQ(file.Open("x.dat", 0x50), kInvalidAccess);
  EXPECT_EQ(file.OpenAppend("C:\\BBS\\MISSING.DAT", 0x21), kFileNotFound);
  EXPECT_FALSE(file.IsOpen());
  char byte = 0;
  std::size_t got = 0;
  EXPECT_EQ(file.Read(&byte, 1, &got), kFileNotOpen);
  EXPECT_EQ(file.Write(&byte, 1), kFileNotOpen);
  EXPECT_EQ(file.Close(), kFileNotOpen);
}

TEST_F(DosFileTest, AccessModeLimitsTheHandle) {
  board_.Temp().Write("c/X.DAT", "abc");
  DosFile file;
  ASSERT_EQ(file.Open("X.DAT", kModeReadOnly), 0);
  EXPECT_EQ(file.Write("z", 1), kAccessDenied);
  ASSERT_EQ(file.Open("X.DAT", 0x01), 0);  // reopening closes the first open
  char byte = 0;
  std::size_t got = 0;
  EXPECT_EQ(file.Read(&byte, 1, &got), kAccessDenied);
  ASSERT_EQ(file.Write("z", 1), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(board_.Temp().Read("c/X.DAT"), "zbc");
}

TEST_F(DosFileTest, MoveKeepsTheOpenFile) {
  board_.Temp().Write("c/X.DAT", "abc");
  DosFile first;
  ASSERT_EQ(first.Open("X.DAT", kModeWriteExclusive), 0);
  DosFile second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  // Still held exclusively: the marks moved with the descriptor.
  DosFile third;
  EXPECT_EQ(third.Open("X.DAT", kModeReadDenyNone), kAccessDenied);
  second = DosFile();
  EXPECT_EQ(third.Open("X.DAT", kModeReadDenyNone), 0);
}

TEST_F(DosFileTest, EraseByDosName) {
  board_.Temp().Write("c/BBS/Restored.Zip", "x");
  EXPECT_EQ(DosErase("c:\\bbs\\RESTORED.ZIP"), 0);
  EXPECT_FALSE(std::filesystem::exists(board_.C() / "BBS/Restored.Zip"));
  EXPECT_EQ(DosErase("c:\\bbs\\RESTORED.ZIP"), kFileNotFound);
  EXPECT_EQ(DosErase("c:\\none\\RESTORED.ZIP"), kPathNotFound);
  EXPECT_EQ(DosErase("c:\\bbs"), kAccessDenied);
  EXPECT_EQ(DosErase("Q:X"), kInvalidDrive);
}

}  // namespace
}  // namespace reelhouse::platform
