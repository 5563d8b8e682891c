/*
 * Exercises DOS-style file access on temporary folders mapped as drives, expecting a DOS error
 * code from each failing call. The first tests cover position, size, truncation, naming and open
 * errors on a single handle. The later ones cover sharing modes and record locks, both between
 * handles of one process and against a forked child that holds the file. The child and the test
 * keep in step through pipes, so no test has to guess when the file is held or released.
 */
#include "platform/dos/dos_file.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "board_drives.h"
#include "platform/dos/dos_error.h"

namespace reelhouse::platform {
namespace {

// Bare names such as X.DAT are expected in the c folder, so the tests rely on the fixture making
// the root of C: the current directory.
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
  // Offset 6 is the w of world; reading five bytes from there leaves the position at 11, the end
  // of the file.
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
  // The file has 11 bytes, so from offset 9 only two are left of the five asked for.
  EXPECT_EQ(got, 2u);
  ASSERT_EQ(file.Seek(9), 0);
  // The seek before this is repeated because the short read had already moved the position to the
  // end.
  EXPECT_EQ(file.ReadExact(word, 5), kReadPastEnd);
  EXPECT_EQ(file.Seek(-1), kInvalidFunction);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(board_.Temp().Read("c/Data.Bin"), "hello world");
}

TEST_F(DosFileTest, ReadAtAndStampLeaveThePositionAlone) {
  DosFile file;
  ASSERT_EQ(file.Create("C:\\Data.Bin"), 0);
  ASSERT_EQ(file.Write("0123456789", 10), 0);
  // Position 1 is the marker: if ReadAt or Stamp moved it, the single byte read further down would
  // not be '1'.
  ASSERT_EQ(file.Seek(1), 0);
  char bytes[8] = {};
  std::size_t got = 0;
  // Eight bytes are asked for at offset 6 of ten, so four arrive and got says so.
  ASSERT_EQ(file.ReadAt(6, bytes, sizeof bytes, &got), 0);
  EXPECT_EQ(std::string(bytes, got), "6789");
  FileStamp stamp;
  ASSERT_EQ(file.Stamp(&stamp), 0);
  EXPECT_EQ(stamp.size, 10);
  char byte = 0;
  ASSERT_EQ(file.ReadExact(&byte, 1), 0);
  EXPECT_EQ(byte, '1');
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(file.Stamp(&stamp), kFileNotOpen);
  EXPECT_EQ(file.ReadAt(0, bytes, 1, &got), kFileNotOpen);
}

// Written in place the name is still the open file's; renamed over, moved
// away or removed it is not.
TEST_F(DosFileTest, StillNamedWhileTheNameIsTheOpenFile) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the folder of drive
    // C: is passed in.
    void (*change)(const std::filesystem::path& c);
    bool still;
  };
  const Case cases[] = {
      {"untouched", [](const std::filesystem::path&) {}, true},
      {"written in place",
       [](const std::filesystem::path& c) { std::ofstream(c / "LIST.DAT", std::ios::app) << "more"; }, true},
      {"renamed over",
       [](const std::filesystem::path& c) {
         // The temporary stream closes at the end of this statement, so the new file is complete
         // before the rename puts it in place of the one held open.
         std::ofstream(c / "LIST.NEW") << "new";
         std::filesystem::rename(c / "LIST.NEW", c / "LIST.DAT");
       },
       false},
      {"moved away",
       [](const std::filesystem::path& c) { std::filesystem::rename(c / "LIST.DAT", c / "OLD.DAT"); }, false},
      {"removed", [](const std::filesystem::path& c) { std::filesystem::remove(c / "LIST.DAT"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the moved-away case leaves behind; removing a path that does not exist only
    // returns false. LIST.DAT is written afresh below because some cases take it away.
    std::filesystem::remove(board_.C() / "OLD.DAT");
    board_.Temp().Write("c/LIST.DAT", "list");
    DosFile file;
    ASSERT_EQ(file.Open("C:\\list.dat", kModeReadDenyNone), 0);
    c.change(board_.C());
    EXPECT_EQ(file.StillNamed(), c.still);
  }
  // A handle that was never opened has no name to match.
  EXPECT_FALSE(DosFile().StillNamed());
}

TEST_F(DosFileTest, CreateTruncatesAndOpenAppendAddsAtTheEnd) {
  board_.Temp().Write("c/LOG.TXT", "old contents");
  DosFile file;
  // The name differs in case from LOG.TXT on disk, yet the existing file must be emptied rather
  // than a second one made beside it. Mode 21h is write access that denies other writers.
  ASSERT_EQ(file.Create("log.txt", 0x21), 0);
  ASSERT_EQ(file.Write("one\r\n", 5), 0);
  ASSERT_EQ(file.Close(), 0);
  // The position starts at the end of the file, so the second line follows the first without a
  // Seek.
  ASSERT_EQ(file.OpenAppend("Log.Txt", 0x21), 0);
  ASSERT_EQ(file.Write("two\r\n", 5), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(board_.Temp().Read("c/LOG.TXT"), "one\r\ntwo\r\n");
}

TEST_F(DosFileTest, ReadAllAndTruncateAtThePosition) {
  board_.Temp().Write("c/F.DAT", "0123456789");
  DosFile file;
  // The default mode has to allow both reading and truncating, since this one handle does both.
  ASSERT_EQ(file.Open("f.dat"), 0);
  std::string bytes;
  ASSERT_EQ(file.ReadAll(&bytes), 0);
  EXPECT_EQ(bytes, "0123456789");
  ASSERT_EQ(file.Seek(4), 0);
  ASSERT_EQ(file.Truncate(), 0);
  // The position is 4, now the end of the file, so getting 0123 shows that ReadAll starts from the
  // beginning and replaces what the string held.
  ASSERT_EQ(file.ReadAll(&bytes), 0);
  EXPECT_EQ(bytes, "0123");
}

TEST_F(DosFileTest, OpenErrors) {
  board_.Temp().Write("c/BBS/X.DAT", "x");
  DosFile file;
  // A missing last name and a missing folder on the way to it are different errors.
  EXPECT_EQ(file.Open("C:\\BBS\\MISSING.DAT"), kFileNotFound);
  EXPECT_EQ(file.Open("C:\\NOFOLDER\\X.DAT"), kPathNotFound);
  EXPECT_EQ(file.Open(board_.C().string() + "/nofolder/x"), kPathNotFound);
  EXPECT_EQ(file.Open("Q:\\X.DAT"), kInvalidDrive);
  EXPECT_EQ(file.Open("C:\\BBS"), kAccessDenied);  // a folder is not a file
  EXPECT_EQ(file.Create("C:\\NOFOLDER\\X.DAT"), kPathNotFound);
  // Access 3 and sharing 5 are not valid values. No x.dat exists in the root of C:, so the mode is
  // judged before the file is looked for.
  EXPECT_EQ(file.Open("x.dat", 0x03), kInvalidAccess);
  EXPECT_EQ(file.Open("x.dat", 0x50), kInvalidAccess);
  // Appending does not create a missing file.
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
  // Opening for writing keeps the contents and starts at offset 0, so abc becomes zbc.
  ASSERT_EQ(file.Write("z", 1), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(board_.Temp().Read("c/X.DAT"), "zbc");
}

TEST_F(DosFileTest, MoveKeepsTheOpenFile) {
  board_.Temp().Write("c/X.DAT", "abc");
  DosFile first;
  ASSERT_EQ(first.Open("X.DAT", kModeWriteExclusive), 0);
  // The moved-from handle must report itself closed, otherwise two objects would own one
  // descriptor.
  DosFile second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  // Still held exclusively: the marks moved with the descriptor.
  DosFile third;
  EXPECT_EQ(third.Open("X.DAT", kModeReadDenyNone), kAccessDenied);
  // Assigning an empty handle closes the file that second held and drops its marks, which is why
  // the next open succeeds.
  second = DosFile();
  EXPECT_EQ(third.Open("X.DAT", kModeReadDenyNone), 0);
}

TEST_F(DosFileTest, EraseByDosName) {
  board_.Temp().Write("c/BBS/Restored.Zip", "x");
  // The folder and file names both differ in case from those on disk.
  EXPECT_EQ(DosErase("c:\\bbs\\RESTORED.ZIP"), 0);
  EXPECT_FALSE(std::filesystem::exists(board_.C() / "BBS/Restored.Zip"));
  EXPECT_EQ(DosErase("c:\\bbs\\RESTORED.ZIP"), kFileNotFound);
  EXPECT_EQ(DosErase("c:\\none\\RESTORED.ZIP"), kPathNotFound);
  EXPECT_EQ(DosErase("c:\\bbs"), kAccessDenied);
  EXPECT_EQ(DosErase("Q:X"), kInvalidDrive);
}

// Another program holding the file: a forked process that opens it with a
// mode, reports the result, and keeps it open until told to end.
class OtherProgram {
 public:
  // Returns only after the child has tried its open, so the caller can test against the held file
  // at once.
  OtherProgram(const std::string& dosName, std::uint8_t mode) {
    // The up pipe carries the child's open result; the down pipe carries no data, and closing it
    // is the signal to end.
    int up[2], down[2];
    // After a failure here the result stays FFFFh, which fails the caller's check that the open
    // gave 0.
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    // The child must close its own copy of the write end of down, or its read below would never
    // see the end of the pipe.
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      DosFile file;
      const std::uint16_t error = file.Open(dosName, mode);
      (void)!::write(up[1], &error, sizeof error);
      // Blocks until the parent closes its end. The child then leaves through _exit, so it never
      // returns into the test runner.
      char byte;
      (void)!::read(down[0], &byte, 1);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    release_ = down[1];
    // If the child dies without reporting, the read meets the end of the pipe instead of blocking,
    // because the parent has closed its own write end.
    if (::read(up[0], &openResult_, sizeof openResult_) != sizeof openResult_) openResult_ = 0xFFFF;
    ::close(up[0]);
  }
  ~OtherProgram() { End(); }
  // Tells the program to end and waits until it has: its file is closed then.
  void End() {
    // Closing the write end wakes the child. Both members are then set to -1, so the destructor
    // does nothing after an explicit End.
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // A copy would close the same descriptor and wait for the same child a second time.
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  [[nodiscard]] std::uint16_t OpenResult() const { return openResult_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  std::uint16_t openResult_ = 0xFFFF;
};

// The file is opened with held first, then with wanted, and result is what the second open
// returns. It is refused when either side denies an access the other uses. With 30h held and 41h
// wanted, the holder denies reading but the newcomer only writes and denies nothing, so the result
// is 0.
struct ShareCase {
  std::uint8_t held, wanted;
  std::uint16_t result;
};
// Access in the low bits (0 read, 1 write, 2 both), sharing in the high
// (0 compatibility = deny none among us, 1 all, 2 write, 3 read, 4 none).
const ShareCase kShareCases[] = {
    {0x11, 0x40, kAccessDenied},  // exclusive holder refuses even a deny-none reader
    {0x40, 0x40, 0},
    {0x21, 0x21, kAccessDenied},  // both write and deny writing
    {0x21, 0x40, 0},              // deny write still lets readers in
    {0x40, 0x21, 0},              // a reader does not stop a deny-write writer
    {0x40, 0x11, kAccessDenied},  // cannot deny reading to a reader
    {0x02, 0x21, kAccessDenied},  // a compatibility writer is a writer
    {0x02, 0x40, 0},
    {0x00, 0x02, 0},
    {0x20, 0x02, kAccessDenied},
    {0x20, 0x20, 0},
    {0x30, 0x40, kAccessDenied},
    {0x30, 0x41, 0},  // deny read lets a writer in
    {0x10, 0x41, kAccessDenied},
    {0x41, 0x20, kAccessDenied},  // cannot deny writing to a writer
    {0x12, 0x00, kAccessDenied},
};

TEST_F(DosFileTest, SharingModesBetweenTwoPrograms) {
  board_.Temp().Write("c/SHARED.DAT", "data");
  for (const ShareCase& c : kShareCases) {
    // Declared inside the loop so that its destructor ends the child before the next case;
    // otherwise earlier holders would affect later ones.
    OtherProgram other("C:\\shared.dat", c.held);
    ASSERT_EQ(other.OpenResult(), 0) << std::hex << int(c.held);
    DosFile file;
    EXPECT_EQ(file.Open("C:\\SHARED.DAT", c.wanted), c.result)
        << std::hex << "held " << int(c.held) << " wanted " << int(c.wanted);
    EXPECT_EQ(file.IsOpen(), c.result == 0);
  }
}

TEST_F(DosFileTest, SharingModesWithinOneProgram) {
  board_.Temp().Write("c/SHARED.DAT", "data");
  for (const ShareCase& c : kShareCases) {
    // Classic POSIX record locks do not conflict within one process, so this run shows that the
    // sharing rules also hold between two handles of the same program.
    DosFile held, file;
    ASSERT_EQ(held.Open("SHARED.DAT", c.held), 0);
    EXPECT_EQ(file.Open("shared.dat", c.wanted), c.result)
        << std::hex << "held " << int(c.held) << " wanted " << int(c.wanted);
  }
}

TEST_F(DosFileTest, CreateOverAHeldFileIsASharingViolationAndTruncatesNothing) {
  // With 20h held, a plain open for 40h would succeed, as both sides only read; Create is refused
  // because it truncates. It also reports a different code from the one Open gives for a sharing
  // conflict.
  const ShareCase cases[] = {
      {0x20, 0x40, kSharingBufferInUse},  // truncating is writing, and writers are denied
      {0x40, 0x11, kSharingBufferInUse},  // cannot deny reading to a reader
      {0x40, 0x41, 0},
  };
  for (const ShareCase& c : cases) {
    // Written again for each case because a successful Create empties it.
    board_.Temp().Write("c/LOG.TXT", "kept");
    OtherProgram other("LOG.TXT", c.held);
    ASSERT_EQ(other.OpenResult(), 0);
    DosFile file;
    EXPECT_EQ(file.Create("log.txt", c.wanted), c.result) << std::hex << int(c.held) << " " << int(c.wanted);
    // A refused Create must leave the contents alone, so the sharing check has to come before the
    // truncation.
    EXPECT_EQ(board_.Temp().Read("c/LOG.TXT"), c.result == 0 ? "" : "kept");
  }
}

TEST_F(DosFileTest, RefusalEndsWhenTheOtherProgramCloses) {
  board_.Temp().Write("c/DROP.SYS", "x");
  OtherProgram other("DROP.SYS", kModeWriteExclusive);
  ASSERT_EQ(other.OpenResult(), 0);
  DosFile file;
  EXPECT_EQ(file.Open("DROP.SYS", kModeReadDenyNone), kAccessDenied);
  // End waits for the child to exit, so its file is closed before the next open and no delay is
  // needed.
  other.End();
  EXPECT_EQ(file.Open("DROP.SYS", kModeReadDenyNone), 0);
}

TEST_F(DosFileTest, RecordLocksWaitForEachOtherAndIgnoreSharing) {
  board_.Temp().Write("c/USERS.DAT", std::string(3000, 'u'));
  DosFile first, second;
  ASSERT_EQ(first.Open("USERS.DAT", kModeReadWrite), 0);
  ASSERT_EQ(second.Open("USERS.DAT", kModeReadWrite), 0);
  // Locking a record over and over never meets the sharing marks.
  ASSERT_EQ(first.LockRange(1567, 1567), 0);
  // This covers bytes 0 to 1566 and the lock above bytes 1567 to 3133, past the end of the
  // 3000-byte file. The ranges touch without overlapping, so neither handle waits.
  ASSERT_EQ(second.LockRange(0, 1567), 0);
  // Negative starts, empty ranges and starts as high as 2 to the 62nd are refused as arguments,
  // before any waiting.
  EXPECT_EQ(first.LockRange(-1, 10), kInvalidFunction);
  EXPECT_EQ(first.LockRange(0, 0), kInvalidFunction);
  EXPECT_EQ(first.LockRange(std::int64_t{1} << 62, 1), kInvalidFunction);

  // A second program blocks on the held record until it is unlocked.
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    DosFile file;
    std::uint16_t error = file.Open("USERS.DAT", kModeReadWrite);
    // Bytes 1600 to 1609 lie inside the range first holds, so this call waits for it.
    if (error == 0) error = file.LockRange(1600, 10);
    // A failed open or lock is sent as E, so the parent sees a wrong byte instead of waiting for
    // one that never comes.
    const char byte = error == 0 ? 'L' : 'E';
    (void)!::write(done[1], &byte, 1);
    ::_exit(0);
  }
  ::close(done[1]);
  pollfd poll{done[0], POLLIN, 0};
  // poll returns 0 when 200 milliseconds pass with nothing to read.
  EXPECT_EQ(::poll(&poll, 1, 200), 0);  // still waiting for the record
  // The lock second holds on bytes 0 to 1566 stays in place and does not hinder the child.
  ASSERT_EQ(first.UnlockRange(1567, 1567), 0);
  char byte = 0;
  // Blocks until the child reports; if it ended silently the read would return 0, since the
  // parent's write end is closed.
  EXPECT_EQ(::read(done[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'L');
  ::close(done[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace reelhouse::platform
