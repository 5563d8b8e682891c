/*
 * Checks when a file's stamp counts as settled, meaning a later write would have to change it. One
 * test feeds hand-made times to StampSettled; the other stamps a real open file through StampOf
 * and judges it against StampClockNs, read before each write and again after a wait.
 */
#include "platform/dos/file_stamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/settled_stamp.h"
#include "support/temp_dir.h"

namespace reelhouse::platform {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(FileStamp, SettledOnlyWhenALaterWriteMustChangeIt) {
  struct Case {
    const char* name;
    std::int64_t changed, modified, began;
    bool localTimes;
    bool settled;
  };
  // A whole number of seconds, so t alone looks like a coarse timestamp while t + 5 carries
  // nanoseconds. With both times at t, a reading begun at exactly t + 2 s is unsettled and one
  // nanosecond later is settled.
  const std::int64_t t = 1'700'000'000 * kSecond;
  const Case cases[] = {
      {"changed before the reading began", t + 5, t + 5, t + 6, true, true},
      {"changed in the same instant", t + 6, t + 6, t + 6, true, false},
      {"changed after it began", t + 7, t + 7, t + 6, true, false},
      {"whole seconds, two seconds and more before", t, t, t + 2 * kSecond + 1, true, true},
      {"whole seconds, within two seconds", t, t, t + 2 * kSecond, true, false},
      {"whole-second change time, finer modification time", t, t + 3, t + 1, true, true},
      {"times from another machine", t, t + 3, t + 100 * kSecond, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileStamp stamp;
    stamp.changedNs = c.changed;
    stamp.modifiedNs = c.modified;
    stamp.localTimes = c.localTimes;
    EXPECT_EQ(StampSettled(stamp, c.began), c.settled);
  }
}

// The kernel's own times against its own clock: a write after the clock was
// read is never settled; once the clock has moved past the write it is.
TEST(FileStamp, AWriteAfterTheClockWasReadIsNotSettledUntilTheClockMovesOn) {
  testing_support::TempDir dir;
  const std::string path = dir.Write("FILE.DAT", "before").string();
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  FileStamp first;
  ASSERT_EQ(StampOf(fd, &first), 0);
  for (int i = 0; i < 50; ++i) {
    const std::int64_t began = StampClockNs();
    // Overwrites six bytes with six in place, so size and inode stay the same and only the times
    // can show the write.
    ASSERT_EQ(::pwrite(fd, "after!", 6, 0), 6);
    FileStamp stamp;
    ASSERT_EQ(StampOf(fd, &stamp), 0);
    EXPECT_EQ(stamp.size, 6);
    EXPECT_EQ(stamp.inode, first.inode);
    EXPECT_TRUE(stamp.localTimes);
    ASSERT_FALSE(StampSettled(stamp, began)) << "write " << i;
  }
  FileStamp last;
  ASSERT_EQ(StampOf(fd, &last), 0);
  (void)testing_support::WaitUntilSettled(last);
  EXPECT_TRUE(StampSettled(last, StampClockNs()));
  FileStamp again;
  ASSERT_EQ(StampOf(fd, &again), 0);
  // Nothing was written since last was taken, so waiting and stamping again must leave the stamp
  // equal.
  EXPECT_EQ(again, last);
  ::close(fd);
}

}  // namespace
}  // namespace reelhouse::platform
