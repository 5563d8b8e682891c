/*
 * Turns characters and terminal byte sequences into keys at the back of one queue, which ReadKey
 * empties from the front; that queue may be the test's own.
 */
#include "support/scripted_keyboard.h"

#include "platform/terminal/key_decoder.h"

namespace reelhouse::testing_support {

using platform::BiosKey;

void ScriptedKeyboard::PushText(std::string_view text) {
  for (char c : text) Push(platform::CharKey(static_cast<std::uint8_t>(c)));
}

void ScriptedKeyboard::PushTerminalBytes(std::string_view bytes) {
  for (const BiosKey& key : platform::DecodeKeys(bytes)) Push(key);
}

BiosKey ScriptedKeyboard::ReadKey() {
  if (keys_.empty()) throw Exhausted();
  const BiosKey key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace reelhouse::testing_support
