#pragma once
// Who is let in once the page asks for the sysop's password: sessions by a
// random token in a cookie, and a limit on failed logins. Five wrong
// passwords in a row lock the login for 30 seconds; every wrong one after
// that doubles the lock, up to 15 minutes. A right password ends the count.
// Tokens are kept only as their hash, so a lookup says nothing by its time.

#include <chrono>
#include <map>
#include <string>

namespace reelhouse::reelweb {

using GuardClock = std::chrono::steady_clock;

inline constexpr int kFreeLoginTries = 5;
inline constexpr std::chrono::seconds kFirstLock{30};
inline constexpr std::chrono::seconds kLongestLock{15 * 60};
inline constexpr std::chrono::hours kSessionLife{12};

class LoginGuard {
 public:
  // How long logins are refused from now; zero when one may be tried.
  [[nodiscard]] GuardClock::duration LockedFor(GuardClock::time_point now) const;
  void Failed(GuardClock::time_point now);
  void Succeeded() { failures_ = 0; }

 private:
  int failures_ = 0;
  GuardClock::time_point lockedUntil_{};
};

class Sessions {
 public:
  // A fresh token for the cookie.
  [[nodiscard]] std::string Begin(GuardClock::time_point now);
  [[nodiscard]] bool Valid(const std::string& token, GuardClock::time_point now);
  void End(const std::string& token);
  [[nodiscard]] std::size_t Count() const { return expiries_.size(); }

 private:
  std::map<std::string, GuardClock::time_point> expiries_;  // by the token's hash
};

}  // namespace reelhouse::reelweb
