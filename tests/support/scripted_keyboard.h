#pragma once
// The local keyboard for tests: the keys it gives are the ones pushed into
// it, or those of a queue the test keeps filling. ReadKey with nothing
// queued throws ScriptedKeyboard::Exhausted, so a test that runs out of keys
// fails at once instead of waiting for ever.

#include <deque>
#include <stdexcept>
#include <string_view>

#include "platform/terminal/console.h"

namespace reelhouse::testing_support {

class ScriptedKeyboard final : public platform::Keyboard {
 public:
  struct Exhausted : std::runtime_error {
    Exhausted() : std::runtime_error("scripted keyboard has no more keys") {}
  };

  ScriptedKeyboard() : keys_(own_) {}
  // Gives the keys of the test's own queue, read as it is then.
  explicit ScriptedKeyboard(std::deque<platform::BiosKey>& keys) : keys_(keys) {}
  ScriptedKeyboard(const ScriptedKeyboard&) = delete;
  ScriptedKeyboard& operator=(const ScriptedKeyboard&) = delete;

  void Push(platform::BiosKey key) { keys_.push_back(key); }
  // Each character as the key that types it (Enter for CR, and so on).
  void PushText(std::string_view text);
  // Bytes as a terminal would send them: escape sequences become their keys.
  void PushTerminalBytes(std::string_view bytes);
  [[nodiscard]] std::size_t Queued() const { return keys_.size(); }

  bool KeyAvailable() override { return !keys_.empty(); }
  // With nothing queued: {0, 0}.
  platform::BiosKey PeekKey() override { return keys_.empty() ? platform::BiosKey{} : keys_.front(); }
  platform::BiosKey ReadKey() override;

 private:
  std::deque<platform::BiosKey> own_;
  std::deque<platform::BiosKey>& keys_;
};

}  // namespace reelhouse::testing_support
