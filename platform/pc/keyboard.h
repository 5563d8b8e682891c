#pragma once
// The BIOS keyboard: keystrokes as interrupt 16h gives them. The local
// console owns the keyboard in force; the idle wait reaches it through the
// source the console registers, so the wait needs nothing above the PC.

#include <cstdint>

namespace reelhouse::platform {

// A BIOS keystroke: the character (0 for function and other extended keys)
// and the PC scan code.
struct BiosKey {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const BiosKey&, const BiosKey&) = default;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Interrupt 16h service 01h: is a key waiting (it stays waiting)?
  [[nodiscard]] virtual bool KeyAvailable() = 0;
  // The waiting key without removing it; only valid when KeyAvailable().
  [[nodiscard]] virtual BiosKey PeekKey() = 0;
  // Interrupt 16h service 00h: removes and returns the next key, waiting for one.
  virtual BiosKey ReadKey() = 0;
  // A descriptor that becomes readable when keys may have arrived, or -1.
  [[nodiscard]] virtual int WaitDescriptor() const { return -1; }
  // For a wait that watches WaitDescriptor(): is a key waiting that the
  // descriptor no longer shows? A keyboard that reads its descriptor answers
  // from what it has read already, with no look at the descriptor itself.
  [[nodiscard]] virtual bool KeyHeld() { return KeyAvailable(); }
};

// A keyboard with no keys: a program's with no local console, and the
// console's until a terminal is attached.
class NoKeyboard final : public Keyboard {
 public:
  bool KeyAvailable() override { return false; }
  BiosKey PeekKey() override { return {}; }
  BiosKey ReadKey() override { return {}; }
};

// The keyboard in force on the machine, as its owner (the local console)
// gives it: set once, before main, by the owner's own unit.
using LocalKeyboardSource = Keyboard& (*)();
void SetLocalKeyboardSource(LocalKeyboardSource source);
// The keyboard in force; one with no keys when no source was set (a program
// with no local console).
[[nodiscard]] Keyboard& LocalKeyboard();

}  // namespace reelhouse::platform
