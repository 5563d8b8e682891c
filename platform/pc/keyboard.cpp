#include "platform/pc/keyboard.h"

namespace reelhouse::platform {

namespace {

// Constant-initialised, so a source set during static initialisation holds
// whatever the order of the units.
LocalKeyboardSource gSource = nullptr;

}  // namespace

void SetLocalKeyboardSource(LocalKeyboardSource source) { gSource = source; }

Keyboard& LocalKeyboard() {
  if (gSource != nullptr) return gSource();
  static NoKeyboard none;
  return none;
}

}  // namespace reelhouse::platform
