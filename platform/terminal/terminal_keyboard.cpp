#include "platform/terminal/terminal_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace reelhouse::platform {

TerminalKeyboard::TerminalKeyboard(int fd, int escapeWaitMs) : fd_(fd), escapeWaitMs_(escapeWaitMs) {}

void TerminalKeyboard::Take(const std::vector<BiosKey>& keys) {
  keys_.insert(keys_.end(), keys.begin(), keys.end());
}

bool TerminalKeyboard::Pump(int timeoutMs) {
  if (closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs);
  if (ready < 0) return false;  // a signal: the caller looks again
  if (ready == 0) return false;
  if ((p.revents & POLLIN) == 0) {
    closed_ = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    return false;
  }
  char buffer[256];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN) closed_ = true;
    return false;
  }
  if (n == 0) {
    closed_ = true;
    return false;
  }
  Take(decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n))));
  return true;
}

bool TerminalKeyboard::KeyAvailable() {
  while (keys_.empty() && Pump(0)) {
  }
  if (keys_.empty() && decoder_.Pending()) {
    // Half a sequence: give the rest a moment to arrive before it counts as typed.
    while (decoder_.Pending() && keys_.empty() && Pump(escapeWaitMs_)) {
    }
    if (keys_.empty()) Take(decoder_.Flush());
  }
  return !keys_.empty();
}

bool TerminalKeyboard::KeyHeld() {
  // Half a sequence is given its moment here: the descriptor will not end a
  // wait for the rest of it if it never comes.
  if (decoder_.Pending()) return KeyAvailable();
  return !keys_.empty();
}

BiosKey TerminalKeyboard::PeekKey() { return KeyAvailable() ? keys_.front() : BiosKey{}; }

BiosKey TerminalKeyboard::ReadKey() {
  while (keys_.empty()) {
    if (closed_) {
      Take(decoder_.Flush());
      if (keys_.empty()) return BiosKey{};
      break;
    }
    const bool pending = decoder_.Pending();
    if (!Pump(pending ? escapeWaitMs_ : -1) && pending) Take(decoder_.Flush());
  }
  const BiosKey key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace reelhouse::platform
