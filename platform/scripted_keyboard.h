#pragma once
// A keyboard for tests: the keys it gives are the ones pushed into it.
// ReadKey with nothing queued throws ScriptedKeyboard::Exhausted, so a test
// that runs out of keys fails at once instead of waiting for ever.

#include <deque>
#include <stdexcept>
#include <string_view>

#include "platform/console.h"

namespace reelhouse::platform {

class ScriptedKeyboard final : public Keyboard {
 public:
  struct Exhausted : std::runtime_error {
    Exhausted() : std::runtime_error("scripted keyboard has no more keys") {}
  };

  void Push(BiosKey key) { keys_.push_back(key); }
  // Each character as the key that types it (Enter for CR, and so on).
  void PushText(std::string_view text);
  // Bytes as a terminal would send them: escape sequences become their keys.
  void PushTerminalBytes(std::string_view bytes);
  [[nodiscard]] std::size_t Queued() const { return keys_.size(); }

  bool KeyAvailable() override { return !keys_.empty(); }
  // With nothing queued: {0, 0}.
  BiosKey PeekKey() override { return keys_.empty() ? BiosKey{} : keys_.front(); }
  BiosKey ReadKey() override;

 private:
  std::deque<BiosKey> keys_;
};

}  // namespace reelhouse::platform
