#include "door/runtime/put_back_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace reelhouse::door {
namespace {

std::string TakeAll(PutBackBytes& putBack) {
  std::string taken;
  while (putBack.Waiting()) taken.push_back(static_cast<char>(putBack.Take()));
  return taken;
}

TEST(PutBackBytes, LaterHandBackGoesBeforeWhatIsStillUnread) {
  PutBackBytes putBack;
  putBack.Prepend("abc");
  EXPECT_EQ(putBack.Take(), 'a');
  putBack.Prepend("xy");
  EXPECT_EQ(TakeAll(putBack), "xybc");
}

TEST(PutBackBytes, EmptiedOrClearedHoldsNothing) {
  PutBackBytes putBack;
  EXPECT_FALSE(putBack.Waiting());
  putBack.Prepend("q");
  EXPECT_EQ(putBack.Take(), 'q');
  EXPECT_FALSE(putBack.Waiting());
  putBack.Prepend("r");
  EXPECT_EQ(TakeAll(putBack), "r");
  putBack.Prepend("st");
  putBack.Clear();
  EXPECT_FALSE(putBack.Waiting());
  putBack.Prepend("");
  EXPECT_FALSE(putBack.Waiting());
}

// The child gets the kept bytes in a pipe it inherits; what it did not read
// comes back, and the pipe goes with it.
TEST(HandedBytes, TheChildReadsThePipeAndWhatItLeftComesBack) {
  HandedBytes handed;
  handed.Keep("rz\r*");
  const std::string entry = handed.PipeEntry();
  const std::string prefix = "REELHOUSE_LINE_PENDING=fd:";
  ASSERT_EQ(entry.substr(0, prefix.size()), prefix);
  const int fd = std::stoi(entry.substr(prefix.size()));
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(handed.PipeEntry(), "");  // one pipe a child
  char first[3] = {};
  ASSERT_EQ(read(fd, first, 3), 3);
  EXPECT_EQ(std::string(first, 3), "rz\r");
  EXPECT_EQ(handed.TakeBack(), "*");
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(handed.TakeBack(), "");
}

// Nothing kept, no pipe; kept bytes no pipe was made for come back whole.
TEST(HandedBytes, WithoutAPipeTheKeptBytesComeBackWhole) {
  HandedBytes handed;
  EXPECT_EQ(handed.PipeEntry(), "");
  EXPECT_EQ(handed.TakeBack(), "");
  handed.Keep("abc");
  EXPECT_EQ(handed.TakeBack(), "abc");
  EXPECT_EQ(handed.TakeBack(), "");
}

}  // namespace
}  // namespace reelhouse::door
