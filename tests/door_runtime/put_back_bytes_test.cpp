#include "door/runtime/put_back_bytes.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace reelhouse::door
