#include "platform/pc/keyboard.h"

namespace reelhouse::platform {

namespace {

class NoKeys final : public Keyboard {
 public:
  bool KeyAvailable() override { return false; }
  BiosKey PeekKey() override { return {}; }
  BiosKey ReadKey() override { return {}; }
};

// Constant-initialised, so a source set during static initialisation holds
// whatever the order of the units.
LocalKeyboardSource gSource = nullptr;

}  // namespace

void SetLocalKeyboardSource(LocalKeyboardSource source) { gSource = source; }

Keyboard& LocalKeyboard() {
  if (gSource != nullptr) return gSource();
  static NoKeys none;
  return none;
}

}  // namespace reelhouse::platform
