// The login's limit on wrong passwords and the sessions it hands out.

#include "reelweb/login_guard.h"

#include <gtest/gtest.h>

#include <set>

namespace reelhouse::reelweb {
namespace {

using namespace std::chrono_literals;

TEST(LoginGuard, WrongPasswordsLockTheLoginForLongerEachTime) {
  LoginGuard guard;
  GuardClock::time_point now{};
  for (int i = 1; i < kFreeLoginTries; ++i) {
    guard.Failed(now);
    EXPECT_EQ(guard.LockedFor(now), GuardClock::duration::zero()) << i;
  }
  guard.Failed(now);
  EXPECT_EQ(guard.LockedFor(now), kFirstLock);
  EXPECT_EQ(guard.LockedFor(now + kFirstLock), GuardClock::duration::zero());
  // Each wrong one after the lock doubles it, up to the longest.
  now += kFirstLock;
  guard.Failed(now);
  EXPECT_EQ(guard.LockedFor(now), 2 * kFirstLock);
  for (int i = 0; i < 20; ++i) guard.Failed(now);
  EXPECT_EQ(guard.LockedFor(now), kLongestLock);
  // The right password starts the count afresh.
  now += kLongestLock;
  guard.Succeeded();
  guard.Failed(now);
  EXPECT_EQ(guard.LockedFor(now), GuardClock::duration::zero());
}

TEST(Sessions, TokensAreFreshValidUntilEndedOrOld) {
  Sessions sessions;
  GuardClock::time_point now{};
  std::set<std::string> tokens;
  for (int i = 0; i < 50; ++i) {
    const std::string token = sessions.Begin(now);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 50u);
  const std::string token = *tokens.begin();
  EXPECT_TRUE(sessions.Valid(token, now));
  EXPECT_FALSE(sessions.Valid("", now));
  EXPECT_FALSE(sessions.Valid(token.substr(1) + "0", now));
  sessions.End(token);
  EXPECT_FALSE(sessions.Valid(token, now));
  const std::string other = *std::next(tokens.begin());
  EXPECT_TRUE(sessions.Valid(other, now + kSessionLife - 1s));
  EXPECT_FALSE(sessions.Valid(other, now + kSessionLife));
  // Old sessions are forgotten as new ones begin.
  (void)sessions.Begin(now + kSessionLife);
  EXPECT_EQ(sessions.Count(), 1u);
}

}  // namespace
}  // namespace reelhouse::reelweb
