/*
 * Turns characters or terminal bytes into keys and queues them first in, first out; ReadKey checks
 * for an empty queue before it touches the front.
 */
#include "platform/scripted_keyboard.h"

#include "platform/key_decoder.h"

namespace reelhouse::platform {

void ScriptedKeyboard::PushText(std::string_view text) {
  for (char c : text) Push(CharKey(static_cast<std::uint8_t>(c)));
}

void ScriptedKeyboard::PushTerminalBytes(std::string_view bytes) {
  for (const BiosKey& key : DecodeKeys(bytes)) Push(key);
}

BiosKey ScriptedKeyboard::ReadKey() {
  if (keys_.empty()) throw Exhausted();
  const BiosKey key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace reelhouse::platform
