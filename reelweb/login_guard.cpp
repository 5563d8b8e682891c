/*
 * Keeps the state behind a login: a count of failures that sets a lock time, and a map from hashed
 * session tokens to their expiry. Nothing here enforces the lock; the caller asks LockedFor before
 * a try and reports the result with Failed or Succeeded.
 */
#include "reelweb/login_guard.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace reelhouse::reelweb {

namespace {

std::string Hex(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex also writes an ending NUL, so the string has room for it and then drops it.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

std::string TokenKey(const std::string& token) {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return Hex(digest, sizeof digest);
}

}  // namespace

GuardClock::duration LoginGuard::LockedFor(GuardClock::time_point now) const {
  return now < lockedUntil_ ? lockedUntil_ - now : GuardClock::duration::zero();
}

void LoginGuard::Failed(GuardClock::time_point now) {
  ++failures_;
  if (failures_ < kFreeLoginTries) return;
  // The fifth failure locks for 30 seconds, the seventh for 120; the tenth would give 960 and is
  // cut to 900. The cap of 10 keeps the shift in range however long the count grows.
  const int doublings = std::min(failures_ - kFreeLoginTries, 10);
  const auto lock = std::min<GuardClock::duration>(kFirstLock * (1 << doublings), kLongestLock);
  lockedUntil_ = now + lock;
}

std::string Sessions::Begin(GuardClock::time_point now) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  const std::string token = Hex(bytes, sizeof bytes);
  // Sweeping at each new session clears out those whose token never comes back.
  std::erase_if(expiries_, [now](const auto& entry) { return entry.second <= now; });
  expiries_[TokenKey(token)] = now + kSessionLife;
  return token;
}

bool Sessions::Valid(const std::string& token, GuardClock::time_point now) {
  if (token.empty()) return false;
  const auto found = expiries_.find(TokenKey(token));
  if (found == expiries_.end()) return false;
  // The life runs from Begin and use does not extend it.
  if (found->second <= now) {
    expiries_.erase(found);
    return false;
  }
  return true;
}

void Sessions::End(const std::string& token) { expiries_.erase(TokenKey(token)); }

}  // namespace reelhouse::reelweb
