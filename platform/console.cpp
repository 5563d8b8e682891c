#include "platform/console.h"

namespace reelhouse::platform {

namespace {
// Until a terminal is attached, the keyboard has nothing to give.
class NoKeyboard final : public Keyboard {
 public:
  bool KeyAvailable() override { return false; }
  BiosKey PeekKey() override { return {}; }
  BiosKey ReadKey() override { return {}; }
};
}  // namespace

Console::Console() : keyboard_(std::make_unique<NoKeyboard>()) {}
Console::~Console() = default;

void Console::WriteStdout(std::string_view bytes) { driver_.Write(bytes); }

void Console::SetKeyboard(std::unique_ptr<Keyboard> keyboard) { keyboard_ = std::move(keyboard); }

void Console::Present() {}

Console& LocalConsole() {
  static Console console;
  return console;
}

}  // namespace reelhouse::platform
